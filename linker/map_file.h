// The map file: discarded sections, memory configuration and the statement
// tree with addresses, sizes and symbols; the as-needed and common-symbol
// parts that the link phases write as they go.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>

struct link_context;
struct link_messages;
struct vexa;
struct asection;
struct vexa_link_hash_entry;
union lang_statement_union_type;
struct lang_output_section_statement_type;

// The map body (after the output is written); nothing without a map file.
void lang_print_map(link_context &context);
void lang_print_one_statement(link_context &context, lang_statement_union_type *statement,
                              lang_output_section_statement_type *os);
void lang_print_input_section(link_context &context, asection *section, bool discarded);
// One symbol line, for an entry defined in `section`.
void lang_print_section_symbol(link_context &context, vexa_link_hash_entry *entry, asection *section);
// `count` statements (all when negative) of a list, in map form, to standard error.
void lang_debug_print_statements(link_context &context, lang_statement_union_type *statement, int count);
// The as-needed section of the map (when a map is open and the list is not empty).
void lang_print_as_needed(link_context &context);
// One allocated common symbol; the heading comes before the first. The
// entry form reads the size from a still-common entry, or from an entry the
// output target has just defined from a common (then the last thing in its
// section).
void lang_print_common_symbol(link_context &context, vexa_link_hash_entry *entry);
void lang_print_common_symbol_sized(link_context &context, const char *name, uint64_t size, vexa *file);

// Writes `count` blanks (none when `count` is not positive).
void write_blanks(FILE *stream, int count);

// Input names as %pB shows them, each formatted once: the map and the
// cross-reference table name the same few hundred inputs on thousands of
// lines.
class input_name_cache {
 public:
  input_name_cache() = default;
  input_name_cache(const input_name_cache &) = delete;
  input_name_cache &operator=(const input_name_cache &) = delete;
  ~input_name_cache();

  // Writes the name of `input` to `stream`, as "%pB" would.
  void write(link_messages &messages, FILE *stream, const vexa *input);

 private:
  // The names, one after another in a memory stream's buffer.
  FILE *memory_ = nullptr;
  char *text_ = nullptr;
  size_t size_ = 0;
  struct span {
    size_t start, length;
  };
  std::unordered_map<const vexa *, span> names_;
};
