#include "linker/version.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "linker/script.h"
#include "support/demangle.h"
#include "support/filenames.h"
#include "vexa/descriptor.h"

version_pattern *version_new_pattern(script_context &ctx, version_pattern *previous, const char *text,
                                     const char *language, bool quoted) {
  auto *p = static_cast<version_pattern *>(lang_obstack_alloc(ctx, sizeof(version_pattern)));
  p->next = previous;
  uint8_t mask = version_language_c;
  if (language != nullptr && strcasecmp(language, "C") != 0) {
    if (strcasecmp(language, "C++") == 0) mask = version_language_cplus;
    else if (strcasecmp(language, "Java") == 0) mask = version_language_java;
    else report_message(ctx.messages, "%X%P: unknown language `%s' in version information\n", language);
  }
  p->flags = (uint8_t)(mask << version_language_shift);
  if (quoted) {
    p->pattern = text;
    p->flags |= version_pattern_literal;
    return p;
  }
  std::string copy;
  bool escaped = false, glob = false;
  for (const char *c = text; *c != '\0'; ++c) {
    if (*c == '\\' && c[1] != '\0') {
      escaped = true;
      copy += *++c;
      continue;
    }
    if (*c == '*' || *c == '?' || *c == '[') glob = true;
    copy += *c;
  }
  if (glob) {
    p->pattern = text;
  } else {
    p->pattern = escaped ? lang_strdup(ctx, copy.c_str()) : text;
    p->flags |= version_pattern_literal;
  }
  return p;
}

version_node *version_new_node(script_context &ctx, version_pattern *globals, version_pattern *locals) {
  auto *node = static_cast<version_node *>(lang_obstack_alloc(ctx, sizeof(version_node)));
  memset(static_cast<void *>(node), 0, sizeof *node);
  node->globals.list = globals;
  node->locals.list = locals;
  node->name_indx = -1;
  node->match = version_match_symbol;
  return node;
}

void lang_finish_dynamic_list(script_context &ctx, version_pattern_head *head) {
  if (head->htab != nullptr) return;
  head->mask = 0;
  auto *table = new std::unordered_multimap<std::string, version_pattern *>;
  ctx.versions.tables.push_back(table);
  head->htab = table;
  version_pattern **remaining_tail = &head->remaining;
  head->remaining = nullptr;
  version_pattern *last_glob = nullptr;
  for (version_pattern *p = head->list; p != nullptr; p = p->next) {
    head->mask |= p->language();
    if (p->literal()) {
      table->emplace(p->pattern, p);
    } else {
      if (last_glob == nullptr) *remaining_tail = p;
      else ctx.versions.remaining_next[last_glob] = p;
      last_glob = p;
    }
  }
}

namespace {
bool same_text_and_language(const version_pattern *a, const version_pattern *b) {
  return a->language() == b->language() && strcmp(a->pattern, b->pattern) == 0;
}

void check_duplicates(script_context &ctx, version_pattern_head &mine, version_pattern_head &other) {
  for (version_pattern *p = mine.list; p != nullptr; p = p->next) {
    bool duplicate = false;
    if (p->literal()) {
      if (other.htab == nullptr) continue;
      auto range = other.htab->equal_range(p->pattern);
      for (auto it = range.first; it != range.second; ++it)
        if (same_text_and_language(p, it->second)) duplicate = true;
    } else {
      for (version_pattern *q = other.remaining; q != nullptr;) {
        if (same_text_and_language(p, q)) duplicate = true;
        auto next = ctx.versions.remaining_next.find(q);
        q = next != ctx.versions.remaining_next.end() ? next->second : nullptr;
      }
    }
    if (duplicate) report_message(ctx.messages, "%X%P: duplicate expression `%s' in version information\n", p->pattern);
  }
}
}  // namespace

void version_register_node(script_context &ctx, const char *name, version_node *node,
                           version_dependency *dependencies) {
  version_state &v = ctx.versions;
  if (name == nullptr) name = "";
  if (v.version_nodes != nullptr) {
    if (*name != '\0' && *v.version_nodes->name != '\0') {
      for (version_node *t = v.version_nodes; t != nullptr; t = t->next)
        if (strcmp(t->name, name) == 0) report_message(ctx.messages, "%X%P: duplicate version tag `%s'\n", name);
    } else {
      report_message(ctx.messages, "%X%P: anonymous version tag cannot be combined with other version tags\n");
      return;
    }
  }
  lang_finish_dynamic_list(ctx, &node->globals);
  lang_finish_dynamic_list(ctx, &node->locals);
  for (version_node *t = v.version_nodes; t != nullptr; t = t->next) {
    check_duplicates(ctx, node->globals, t->locals);
    check_duplicates(ctx, node->locals, t->globals);
  }
  node->deps = dependencies;
  node->name = name;
  node->vernum = *name != '\0' ? ++v.version_index : 0;
  *v.version_tail = node;
  v.version_tail = &node->next;
}

version_dependency *version_add_dependency(script_context &ctx, version_dependency *list, const char *name) {
  auto *d = static_cast<version_dependency *>(lang_obstack_alloc(ctx, sizeof(version_dependency)));
  d->next = list;
  d->version_needed = nullptr;
  for (version_node *t = ctx.versions.version_nodes; t != nullptr; t = t->next)
    if (strcmp(t->name, name) == 0) {
      d->version_needed = t;
      return d;
    }
  report_message(ctx.messages, "%X%P: unable to find version dependency `%s'\n", name);
  return d;
}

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
  version_pattern *p = version_new_pattern(ctx, nullptr, "typeinfo name for*", "C++", false);
  p = version_new_pattern(ctx, p, "typeinfo for*", "C++", false);
  dynamic_list_append(ctx, &ctx.versions.dynamic_list, p);
}

void dynamic_list_add_cpp_new(script_context &ctx) {
  version_pattern *p = version_new_pattern(ctx, nullptr, "operator new*", "C++", false);
  p = version_new_pattern(ctx, p, "operator delete*", "C++", false);
  dynamic_list_append(ctx, &ctx.versions.dynamic_list, p);
}

version_pattern *version_match_symbol(script_context &ctx, version_pattern_head *head, version_pattern *previous,
                                      const char *symbol) {
  std::string c_form = symbol;
  char *cplus = nullptr, *java = nullptr;
  if ((head->mask & version_language_cplus) != 0)
    cplus = vexa_demangle_symbol_name(nullptr, symbol, DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2);
  if ((head->mask & version_language_java) != 0) java = vexa_demangle_symbol_name(nullptr, symbol, DEMANGLE_OPT_JAVA);
  auto form = [&](uint8_t language) -> const char * {
    if (language == version_language_cplus) return cplus != nullptr ? cplus : symbol;
    if (language == version_language_java) return java != nullptr ? java : symbol;
    return c_form.c_str();
  };
  version_pattern *result = nullptr;
  if (head->htab != nullptr && (previous == nullptr || previous->literal())) {
    uint8_t start = previous == nullptr ? version_language_c : (uint8_t)(previous->language() << 1);
    for (uint8_t language = start; language <= version_language_java && result == nullptr; language <<= 1) {
      if ((head->mask & language) == 0) continue;
      auto range = head->htab->equal_range(form(language));
      for (auto it = range.first; it != range.second; ++it)
        if (it->second->language() == language) {
          result = it->second;
          break;
        }
    }
  }
  if (result == nullptr) {
    version_pattern *p = head->remaining;
    if (previous != nullptr && !previous->literal()) {
      auto next = ctx.versions.remaining_next.find(previous);
      p = next != ctx.versions.remaining_next.end() ? next->second : nullptr;
    }
    while (p != nullptr) {
      if (p->pattern != nullptr &&
          (strcmp(p->pattern, "*") == 0 || fnmatch(p->pattern, form(p->language()), 0) == 0)) {
        result = p;
        break;
      }
      auto next = ctx.versions.remaining_next.find(p);
      p = next != ctx.versions.remaining_next.end() ? next->second : nullptr;
    }
  }
  free(cplus);
  free(java);
  return result;
}
