// The version script as the ELF library reads it: one vexa_version_node per
// registered node, whose expressions stand for the script's patterns and
// whose match function asks the script's own matcher.  Everything lives in
// the output's pool and dies with it.
#include "linker/version_link.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "linker/link_context.h"
#include "linker/version.h"
#include "vexa/link.h"
#include "vexa/memory.h"

namespace {

// What a vexa pattern list needs to reach the script's patterns: the
// expressions in list order beside their patterns, and the patterns sorted
// by address for the way back.
struct pattern_bridge {
  script_context *ctx;
  version_node *node;
  version_pattern_head *head;
  size_t count;
  version_pattern **patterns;   // by expression index
  vexa_version_expr *exprs;
  version_pattern **sorted;     // by address
  size_t *sorted_index;         // the expression index of each sorted entry
};

// Turns the library's expression into the script's pattern, asks the node's matcher for the next
// match and turns the answer back into an expression. The library can go on from the result
// because it is an element of the bridge's own array.
vexa_version_expr *bridge_match(vexa_version_expr_head *head, vexa_version_expr *previous, const char *name) {
  auto *b = static_cast<pattern_bridge *>(head->htab);
  // A head without patterns has no bridge, so nothing matches.
  if (b == nullptr) return nullptr;
  // The expressions form one array parallel to the patterns, so the pointer difference is the
  // pattern's index. `previous` must therefore come from this same head.
  version_pattern *before = previous != nullptr ? b->patterns[previous - b->exprs] : nullptr;
  version_pattern *found = b->node->match(*b->ctx, b->head, before, name);
  if (found == nullptr) return nullptr;
  // Finds the pattern by its address in the sorted copy, then reads its expression index from the
  // entry beside it.
  version_pattern **at = std::lower_bound(b->sorted, b->sorted + b->count, found);
  if (at == b->sorted + b->count || *at != found) return nullptr;
  return &b->exprs[b->sorted_index[at - b->sorted]];
}

// Builds the expressions for one head. An empty list is a success that leaves `out` zeroed; false
// means that memory ran out.
bool bridge_patterns(vexa *pool, script_context &ctx, version_node *node, version_pattern_head *head,
                     vexa_version_expr_head *out) {
  *out = {};
  size_t count = 0;
  for (version_pattern *p = head->list; p != nullptr; p = p->next) ++count;
  if (count == 0) return true;
  auto *b = static_cast<pattern_bridge *>(vexa_pool_alloc_zeroed(pool, sizeof(pattern_bridge)));
  if (b == nullptr) return false;
  b->ctx = &ctx;
  b->node = node;
  b->head = head;
  b->count = count;
  // All four arrays have one element per pattern, and the pool owns them.
  b->patterns = static_cast<version_pattern **>(vexa_pool_alloc_zeroed(pool, count * sizeof(version_pattern *)));
  b->exprs = static_cast<vexa_version_expr *>(vexa_pool_alloc_zeroed(pool, count * sizeof(vexa_version_expr)));
  b->sorted = static_cast<version_pattern **>(vexa_pool_alloc_zeroed(pool, count * sizeof(version_pattern *)));
  b->sorted_index = static_cast<size_t *>(vexa_pool_alloc_zeroed(pool, count * sizeof(size_t)));
  if (b->patterns == nullptr || b->exprs == nullptr || b->sorted == nullptr || b->sorted_index == nullptr)
    return false;
  size_t i = 0;
  for (version_pattern *p = head->list; p != nullptr; p = p->next, ++i) {
    b->patterns[i] = p;
    vexa_version_expr &e = b->exprs[i];
    // The address of the next expression is known before it is filled, as the array is allocated
    // whole.
    e.next = p->next != nullptr ? &b->exprs[i + 1] : nullptr;
    e.pattern = p->pattern;
    e.literal = p->literal();
    e.has_definition = (p->flags & version_pattern_symver) != 0;
    e.from_script = (p->flags & version_pattern_script) != 0;
  }
  std::copy(b->patterns, b->patterns + count, b->sorted);
  std::sort(b->sorted, b->sorted + count);
  // Records where each pattern went in the sort. Patterns at addresses 300, 100, 200 sort to 100,
  // 200, 300, and sorted_index becomes 1, 2, 0: the entry for 100 leads back to expression 1.
  for (size_t j = 0; j < count; ++j) {
    size_t k = size_t(std::lower_bound(b->sorted, b->sorted + count, b->patterns[j]) - b->sorted);
    b->sorted_index[k] = j;
  }
  // `out` is filled last, so after a failure it holds no half-built bridge.
  out->list = b->exprs;
  out->htab = b;
  out->mask = head->mask;
  return true;
}

}  // namespace

// Copies the registered nodes in two passes: first the nodes with their patterns, then the
// dependencies, which need the address of every copied node.
vexa_version_node *link_version_nodes(script_context &ctx, vexa *pool) {
  size_t count = 0;
  for (version_node *n = ctx.versions.version_nodes; n != nullptr; n = n->next) ++count;
  if (count == 0 || pool == nullptr) return nullptr;
  auto *nodes = static_cast<vexa_version_node *>(vexa_pool_alloc_zeroed(pool, count * sizeof(vexa_version_node)));
  if (nodes == nullptr) return nullptr;
  size_t i = 0;
  for (version_node *n = ctx.versions.version_nodes; n != nullptr; n = n->next, ++i) {
    vexa_version_node &v = nodes[i];
    v.next = n->next != nullptr ? &nodes[i + 1] : nullptr;
    v.name = n->name;
    v.vernum = n->vernum;
    v.match = bridge_match;
    // All bits set, the unsigned form of the -1 that version_new_node stores in name_indx.
    v.name_index = ~0ul;
    v.used = n->used;
    // If either head fails the whole result is dropped, so the caller never gets a partial list.
    if (!bridge_patterns(pool, ctx, n, &n->globals, &v.globals) ||
        !bridge_patterns(pool, ctx, n, &n->locals, &v.locals))
      return nullptr;
  }
  // Dependencies name nodes of the same list, found by address.
  std::vector<std::pair<const version_node *, size_t>> by_address;
  i = 0;
  // Pairs each script node with its position, which is also the position of its copy in `nodes`.
  for (version_node *n = ctx.versions.version_nodes; n != nullptr; n = n->next, ++i) by_address.emplace_back(n, i);
  std::sort(by_address.begin(), by_address.end());
  i = 0;
  for (version_node *n = ctx.versions.version_nodes; n != nullptr; n = n->next, ++i) {
    // Appending through the tail pointer keeps the dependencies in the order of the script's list.
    vexa_version_deps **tail = &nodes[i].deps;
    for (version_dependency *d = n->deps; d != nullptr; d = d->next) {
      auto *dep = static_cast<vexa_version_deps *>(vexa_pool_alloc_zeroed(pool, sizeof(vexa_version_deps)));
      if (dep == nullptr) return nullptr;
      // Index 0 makes the key no greater than the pair that holds this node, so the lower bound
      // lands on that pair if there is one.
      auto at = std::lower_bound(by_address.begin(), by_address.end(),
                                 std::pair<const version_node *, size_t>(d->version_needed, 0));
      // An unresolved dependency keeps its entry, with version_needed left null by the zeroed
      // allocation.
      if (d->version_needed != nullptr && at != by_address.end() && at->first == d->version_needed)
        dep->version_needed = &nodes[at->second];
      *tail = dep;
      tail = &dep->next;
    }
  }
  return nodes;
}

// Only the globals are bridged, since dynamic_list_append puts patterns nowhere else.
vexa_elf_dynamic_list *link_dynamic_list(script_context &ctx, vexa *pool) {
  version_node *list = ctx.versions.dynamic_list;
  if (list == nullptr || pool == nullptr) return nullptr;
  auto *out = static_cast<vexa_elf_dynamic_list *>(vexa_pool_alloc_zeroed(pool, sizeof(vexa_elf_dynamic_list)));
  if (out == nullptr || !bridge_patterns(pool, ctx, list, &list->globals, &out->head)) return nullptr;
  out->match = bridge_match;
  return out;
}
