// Version scripts and dynamic lists: version nodes with their global and
// local patterns, dependencies between versions, and the match function the
// ELF code calls for each candidate symbol.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct script_context;

// Pattern flag bits.
inline constexpr uint8_t version_pattern_literal = 0x1, version_pattern_symver = 0x2, version_pattern_script = 0x4;
inline constexpr uint8_t version_language_c = 1, version_language_cplus = 2, version_language_java = 4;
inline constexpr uint8_t version_language_shift = 3;

struct version_pattern {
  version_pattern *next;  // the pattern written before it
  const char *pattern;
  uint8_t flags;  // bit 0 literal; bits 3-5 language mask
  version_pattern *next_glob;  // the next glob pattern of the head, once registered
  // A glob that is plain text and one final '*' matches the names that
  // begin with that text: its length, else -1.
  int32_t prefix_length;
  uint8_t language() const { return (uint8_t)((flags >> version_language_shift) & 7); }
  bool literal() const { return (flags & version_pattern_literal) != 0; }
};

// The literal patterns of a head sorted by text (list order among equal
// texts), for look-up by binary search; in the script pool.
struct version_literal_index {
  size_t count;
  version_pattern *entries[1];
};

struct version_pattern_head {
  version_pattern *list;  // most recently written first
  version_literal_index *htab;  // literal patterns, once registered
  version_pattern *remaining;  // the glob patterns, in list order (linked through next_glob)
  uint8_t mask;
};

struct version_dependency;

struct version_node {
  version_node *next;
  const char *name;  // "" for the anonymous node
  uint32_t vernum;
  version_pattern_head globals, locals;
  bool used;
  version_dependency *deps;
  long name_indx;
  version_pattern *(*match)(script_context &ctx, version_pattern_head *head, version_pattern *previous,
                            const char *symbol);
};

struct version_dependency {
  version_dependency *next;
  version_node *version_needed;
};

struct version_state {
  version_node *version_nodes = nullptr;  // registered, in order
  version_node **version_tail = &version_nodes;
  version_node *dynamic_list = nullptr;
  version_node **dynamic_list_target = &dynamic_list;  // the list a dynamic-list file appends to
  uint32_t version_index = 0;
  const char *current_language = nullptr;  // null: C
  // The patterns of all registered nodes by text and language: how many
  // literal and glob patterns of each kind there are, so that a new node is
  // checked for duplicates without a walk over the others.
  // Language 0 stands for a node name: literal[0] counts the nodes of that
  // name and first_node is the first of them.
  struct pattern_counts {
    const char *text;
    uint8_t language;
    int literal[2], glob[2];  // [0] globals, [1] locals
    version_node *first_node;
  };
  // Open addressing with the full hash in the slot, so that a probe reads
  // the record only when the hashes agree.
  struct pattern_slot {
    uint64_t hash;  // 0: empty
    pattern_counts *counts;
  };
  std::vector<pattern_slot> pattern_slots;
  size_t patterns_indexed = 0;
};

version_pattern *version_new_pattern(script_context &ctx, version_pattern *previous, const char *text,
                                     const char *language, bool quoted);
version_node *version_new_node(script_context &ctx, version_pattern *globals, version_pattern *locals);
void version_register_node(script_context &ctx, const char *name, version_node *node,
                           version_dependency *dependencies);
version_dependency *version_add_dependency(script_context &ctx, version_dependency *list, const char *name);
void dynamic_list_append(script_context &ctx, version_node **list, version_pattern *patterns);
void dynamic_list_add_cpp_typeinfo(script_context &ctx);
void dynamic_list_add_cpp_new(script_context &ctx);
// Builds the literal-pattern table and the glob chain of a head (done when a node is registered).
void lang_finish_dynamic_list(script_context &ctx, version_pattern_head *head);
// The next pattern of the head that matches the symbol after `previous` (null: the first).
version_pattern *version_match_symbol(script_context &ctx, version_pattern_head *head, version_pattern *previous,
                                      const char *symbol);
