// Each set is a string hash table of plain entries whose keys the table
// copies, made on first use and pointed to from the link information.
#include "linker/symbol_lists.h"

#include <cstdlib>
#include <string>

#include "linker/link_context.h"
#include "support/char_class.h"
#include "vexa/error.h"
#include "vexa/hash.h"

namespace {

// Bucket count for the option sets that add_to_set makes on their first name; the retain set
// passes 0 and takes the library's own default size.
constexpr unsigned symbol_set_buckets = 61;

vexa_hash_table *new_symbol_set(link_context &context, unsigned buckets)
{
  auto *table = new vexa_hash_table{};
  // The context gets the table before it is initialised, so ownership is settled whatever the
  // outcome of the init call.
  context.owned_symbol_sets.push_back(table);
  bool made = buckets ? vexa_hash_table_init_sized(table, vexa_hash_entry_new, sizeof(vexa_hash_entry), buckets)
                      : vexa_hash_table_init(table, vexa_hash_entry_new, sizeof(vexa_hash_entry));
  if (!made)
    report_message(context.messages, "%F%P: vexa_hash_table_init failed: %E\n");
  return table;
}

void add_to_set(link_context &context, vexa_hash_table *&set, const char *name)
{
  // The set is a reference to the pointer in the link information, so the table made here is the
  // one the next call finds.
  if (!set)
    set = new_symbol_set(context, symbol_set_buckets);
  if (!vexa_hash_lookup(set, name, true, true))
    report_message(context.messages, "%F%P: vexa_hash_lookup failed: %E\n");
}

}  // namespace

void add_trace_symbol(link_context &context, const char *name) { add_to_set(context, context.info.notice_set, name); }

void add_ignored_unresolved_symbol(link_context &context, const char *name)
{
  add_to_set(context, context.info.ignore_set, name);
}

void add_wrap_symbol(link_context &context, const char *name) { add_to_set(context, context.info.wrap_set, name); }

void add_retain_symbols_file(link_context &context, const char *file_name)
{
  vexa_link_info &info = context.info;
  // vexa_strip_some is set once a retain file has been read to its end, so it marks a second file
  // here.
  if (info.strip_mode == vexa_strip_some)
    report_message(context.messages, "%X%P: error: duplicate retain-symbols-file\n");
  FILE *file = fopen(file_name, "r");
  if (!file) {
    vexa_set_error(vexa_err_syscall_failed);
    report_message(context.messages, "%X%P: %s: %E\n", file_name);
    return;
  }
  note_read_file(context, file_name);
  // The set replaces one an earlier file made; the context frees both.
  info.retain_set = new_symbol_set(context, 0);
  std::string word;
  word.reserve(100);
  for (int c = getc(file);; c = getc(file)) {
    // End of file also counts as a separator, so a last word without a newline is still entered.
    // Runs of blanks leave the word empty and add nothing: "foo  bar" gives two entries.
    if (c == EOF || char_is_space((unsigned char)c)) {
      if (!word.empty() && !vexa_hash_lookup(info.retain_set, word.c_str(), true, true))
        report_message(context.messages, "%F%P: vexa_hash_lookup for insertion failed: %E\n");
      word.clear();
      if (c == EOF)
        break;
      continue;
    }
    word.push_back(char(c));
  }
  if (info.strip_mode != vexa_strip_none)
    report_message(context.messages, "%P: `-retain-symbols-file' overrides `-s' and `-S'\n");
  // Set after the test above, which has to see the mode in force before this file.
  info.strip_mode = vexa_strip_some;
  fclose(file);
}
