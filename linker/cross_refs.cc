// Cross references: the table of references, its as-needed snapshot, the
// --cref listing and the NOCROSSREFS checks.
#include "linker/cross_refs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "linker/link_context.h"
#include "linker/map_file.h"
#include "linker/messages.h"
#include "support/demangle.h"
#include "vexa/descriptor.h"
#include "vexa/link.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"

// Records, for each symbol name, which inputs define it, make it common or refer to it, and uses
// that record for the listing and the NOCROSSREFS checks. cref_add_reference fills the table held
// by the link context, joining the bits below for each pair of name and input.
// cref_as_needed_snapshot can copy the table and later put the copy back. The listing and the
// checks come after the filling and look each name up again in the link's hash table. Both need
// the output sections assigned already, since they pass over definitions whose section has none.
enum : uint8_t { cref_defined = 1, cref_common = 2, cref_referenced = 4 };

// Ends a chain of refs. Zero could not do that, because index 0 is a real ref.
constexpr uint32_t no_ref = UINT32_MAX;

// What one input does with one name. Refs are linked by index, not by pointer, so the chains
// survive growth of the vector and stay right in a copied snapshot.
struct cref_ref {
  vexa *input;
  uint32_t next;  // the ref added before this one, or no_ref
  // The bits of every sighting joined: an input that both refers to the name and defines it ends
  // with 4 | 1 = 5.
  uint8_t flags;
};

struct cref_entry {
  const char *name;  // the link table's string
  // The newest ref, the head of the chain. It is no_ref only until cref_add_reference links the
  // first ref of a new entry.
  uint32_t first_ref;
};

// Names a ref by the index of its entry and by its input, so that a repeated sighting is found
// without walking the chain.
struct ref_key {
  uint32_t entry;
  const vexa *input;
  bool operator==(const ref_key &) const = default;
};
struct ref_key_hash {
  size_t operator()(const ref_key &key) const
  {
    return std::hash<const void *>()(key.input) * 31 + key.entry;
  }
};

// The whole table is plain values, so that a snapshot is one copy.
struct cref_contents {
  std::vector<cref_entry> entries;
  std::vector<cref_ref> refs;
  // The keys view the callers' strings and hold no copy, so those strings must outlive the table
  // and its snapshot. Lookup compares the text, so equal names at different addresses share an
  // entry.
  std::unordered_map<std::string_view, uint32_t> entry_of;
  std::unordered_map<ref_key, uint32_t, ref_key_hash> ref_of;
};

struct cref_table {
  cref_contents contents;
  // Holds a value only between a save and the restore or drop that ends it.
  std::optional<cref_contents> snapshot;
};

namespace {

// The refs of an entry, newest first, into `refs`.
void refs_of(const cref_contents &contents, const cref_entry &entry, std::vector<uint32_t> &refs)
{
  refs.clear();
  // Each link leads to a lower index, since a ref is linked to the head that was there before it,
  // so the walk ends.
  for (uint32_t at = entry.first_ref; at != no_ref; at = contents.refs[at].next)
    refs.push_back(at);
}

}  // namespace

void cref_add_reference(link_context &context, const char *name, vexa *input, asection *section, vexa_vma)
{
  // The table is made at the first reference, so a null pointer means that nothing was recorded.
  // The snapshot code relies on this.
  if (!context.cref)
    context.cref = std::make_shared<cref_table>();
  cref_contents &contents = context.cref->contents;
  // The index offered is the one that push_back will fill: with three entries, a new name gets 3
  // and is then stored at 3. For a known name the offer is ignored.
  auto [found, added] = contents.entry_of.try_emplace(name, uint32_t(contents.entries.size()));
  if (added)
    contents.entries.push_back({name, no_ref});
  uint32_t entry = found->second;
  auto [ref, ref_added] = contents.ref_of.try_emplace(ref_key{entry, input}, uint32_t(contents.refs.size()));
  if (ref_added) {
    // The new ref points to the old head and then becomes the head. If a name gets refs 0 and 4,
    // first_ref is 4, its next is 0, and the next of 0 is no_ref.
    contents.refs.push_back({input, contents.entries[entry].first_ref, 0});
    contents.entries[entry].first_ref = ref->second;
  }
  uint8_t &flags = contents.refs[ref->second].flags;
  // A section that is neither undefined nor common counts as a definition.
  if (vexa_is_und_section(section))
    flags |= cref_referenced;
  else if (vexa_is_com_section(section))
    flags |= cref_common;
  else
    flags |= cref_defined;
}

bool cref_as_needed_snapshot(link_context &context, vexa *, int action)
{
  if (action < 0 || action > 2)
    return false;
  // With no table there is nothing to copy. A later restore reads the missing snapshot as an empty
  // table at the time of the save.
  if (!context.cref)
    return true;
  cref_table &table = *context.cref;
  switch (action) {
  // A copy and not a move, because the table goes on collecting while the library is loaded.
  case 0: table.snapshot = table.contents; break;
  case 1:
    // Putting the snapshot back drops everything recorded since the save. Without a snapshot the
    // table itself was begun after the save, so all of it goes.
    if (table.snapshot)
      table.contents = std::move(*table.snapshot);
    else
      context.cref.reset();
    // The branch above may have destroyed what `table` refers to, so it is touched only while the
    // context still holds it. The reset is needed because an optional that was moved from still
    // counts as holding a value.
    if (context.cref)
      table.snapshot.reset();
    break;
  default: table.snapshot.reset(); break;
  }
  return true;
}

void cref_print_table(link_context &context, FILE *stream)
{
  link_messages &messages = context.messages;
  report_to_file(messages, stream, "\nCross Reference Table\n\n");
  // "Symbol" and 44 blanks make 50 columns, which matches file_column below.
  report_to_file(messages, stream, "%s%s%s", "Symbol", std::string(44, ' ').c_str(), "File\n");
  if (!context.cref) {
    report_to_file(messages, stream, "No symbols\n");
    return;
  }
  const cref_contents &contents = context.cref->contents;
  bool by_demangled = messages.demangling;
  // The name listed and sorted by: demangled only when names are shown so.
  struct shown_entry {
    const cref_entry *entry;
    const char *shown;
  };
  struct free_name {
    void operator()(char *name) const { free(name); }
  };
  // Owns the demangled strings until the listing is done, since `shown` has only plain pointers to
  // them.
  std::vector<std::unique_ptr<char, free_name>> demangled_names;
  std::vector<shown_entry> shown;
  shown.reserve(contents.entries.size());
  for (const cref_entry &entry : contents.entries) {
    const char *text = entry.name;
    if (by_demangled)
      if (char *demangled = vexa_demangle_symbol_name(context.info.output, entry.name,
                                                      DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2)) {
        demangled_names.emplace_back(demangled);
        text = demangled;
      }
    shown.push_back({&entry, text});
  }
  if (shown.size() != contents.entries.size())
    report_internal_error(messages, __FILE__, __LINE__);
  // Different symbols can demangle to the same text. The stable sort leaves such entries in the
  // order they were first recorded.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const shown_entry &a, const shown_entry &b) { return strcmp(a.shown, b.shown) < 0; });

  std::vector<uint32_t> refs;
  input_name_cache input_names;
  for (const shown_entry &item : shown) {
    const cref_entry &entry = *item.entry;
    refs_of(contents, entry, refs);
    vexa_link_hash_entry *symbol = vexa_link_hash_lookup(context.info.hash, entry.name, false, false, true);
    // A symbol missing from the hash table gets a message but is still listed, since its refs are
    // known.
    if (!symbol) {
      report_message(messages, "%P: symbol `%pT' missing from main hash table\n", entry.name);
    } else if (symbol->kind == vexa_linksym_defined || symbol->kind == vexa_linksym_defined_weak) {
      asection *section = symbol->u.def.section;
      if (!section->output_section)
        continue;
      // A symbol that a shared library defines and only shared libraries mention is left out of
      // the listing.
      if (section->owner && (section->owner->flags & DYNAMIC) &&
          std::all_of(refs.begin(), refs.end(),
                      [&](uint32_t ref) { return contents.refs[ref].input->flags & DYNAMIC; }))
        continue;
    }
    static constexpr size_t file_column = 50;
    fputs(item.shown, stream);
    putc(' ', stream);
    // Counts the name and the blank after it. A name of 10 characters gives column 11, so 39 more
    // blanks put the input at column 50; a name of 49 or more gets no padding.
    size_t column = strlen(item.shown) + 1;
    bool printed = false;
    auto print_refs = [&](auto wanted) {
      for (uint32_t ref : refs) {
        const cref_ref &r = contents.refs[ref];
        if (!wanted(r.flags))
          continue;
        if (column < file_column)
          write_blanks(stream, int(file_column - column));
        input_names.write(messages, stream, r.input);
        putc('\n', stream);
        // Later inputs of the same symbol start on a fresh line and get the full 50 blanks.
        column = 0;
        printed = true;
      }
    };
    print_refs([](uint8_t flags) { return (flags & cref_defined) != 0; });
    print_refs([](uint8_t flags) { return (flags & cref_common) != 0; });
    // Takes only refs with neither of the other bits, so an input with flags 5 appears among the
    // definitions and not again here.
    print_refs([](uint8_t flags) { return (flags & (cref_defined | cref_common)) == 0; });
    // Every entry has a ref and every ref has a bit set, so printing nothing means the table is
    // broken.
    if (!printed)
      report_internal_error(messages, __FILE__, __LINE__);
  }
}

namespace {

// One relocation that a check may report: where it is and its symbol.
struct reloc_use {
  // The section that holds the relocation, not the one that holds the symbol.
  asection *section;
  vexa_vma address;
  const asymbol *symbol;
};

// The relocations of one input in the output sections the lists name,
// read once and filed by what a check looks for.
struct input_relocs {
  // Against global, weak, common or undefined symbols, by name.
  std::unordered_map<std::string_view, std::vector<reloc_use>> global_uses;
  // Against local symbols, by the symbol's section and name.
  std::unordered_map<const asection *, std::unordered_map<std::string_view, std::vector<reloc_use>>> local_uses;
  // Against section symbols, by the symbol's section.
  std::unordered_map<const asection *, std::vector<reloc_use>> section_uses;
};

bool names_output_section(const nocrossref_list *list, const char *name)
{
  for (const nocrossref_name *entry = list->list; entry; entry = entry->next)
    if (strcmp(entry->name, name) == 0)
      return true;
  return false;
}

// The list applies to a symbol in the output section `name`: its first
// name only for NOCROSSREFS_TO.
bool list_covers(const nocrossref_list *list, const char *name)
{
  // For a NOCROSSREFS_TO list of .text and .data this is true for .text and false for .data; for a
  // NOCROSSREFS list of the same names it is true for both.
  for (const nocrossref_name *entry = list->list; entry; entry = entry->next) {
    if (strcmp(entry->name, name) == 0)
      return true;
    if (list->onlyfirst)
      break;
  }
  return false;
}

// A reference from the output section `name` can be reported under the
// list: the list holds `name` and covers some other output section.
bool list_can_report_from(const nocrossref_list *list, const char *name)
{
  // For a NOCROSSREFS_TO list of .text and .data, .data qualifies because the first name differs
  // from it, while .text does not, because the search stops after the first name. A list of one
  // name yields no source.
  if (!names_output_section(list, name))
    return false;
  for (const nocrossref_name *entry = list->list; entry; entry = entry->next) {
    if (strcmp(entry->name, name) != 0)
      return true;
    if (list->onlyfirst)
      break;
  }
  return false;
}

// Runs the checks for all lists together. Globals are checked by name through the cross-reference
// table, local and section symbols input by input, and both draw on the relocations that relocs_of
// keeps.
struct forbidden_refs_check {
  link_context &context;
  const nocrossref_list *lists;
  // The output sections a reported reference can come from; only their
  // relocations are read, so most inputs need neither symbols nor relocs.
  std::unordered_map<std::string_view, bool> source_names;
  // An input with nothing to read also gets an object here, so it is not examined twice.
  std::unordered_map<vexa *, std::unique_ptr<input_relocs>> read;
  std::vector<uint32_t> refs;

  explicit forbidden_refs_check(link_context &c) : context(c), lists(c.script.lang.nocrossrefs)
  {
    for (const nocrossref_list *list = lists; list; list = list->next)
      for (const nocrossref_name *entry = list->list; entry; entry = entry->next)
        if (!source_names.count(entry->name)) {
          bool source = false;
          for (const nocrossref_list *other = lists; other && !source; other = other->next)
            source = list_can_report_from(other, entry->name);
          source_names[entry->name] = source;
        }
  }

  bool is_source(const asection *section) const
  {
    if (!section->output_section)
      return false;
    auto found = source_names.find(section->output_section->name);
    return found != source_names.end() && found->second;
  }

  void load_symbols(vexa *input)
  {
    if (!vexa_default_link_load_symbols(input))
      report_message(context.messages, "%F%P: %pB: could not read symbols: %E\n", input);
  }

  input_relocs &relocs_of(vexa *input)
  {
    std::unique_ptr<input_relocs> &slot = read[input];
    if (slot)
      return *slot;
    slot = std::make_unique<input_relocs>();
    if (vexa_kind(input) != vexa_format_object)
      return *slot;
    // Symbols are loaded only after a source section is found, which spares the other inputs that
    // cost.
    asection *first = input->sections;
    while (first && !is_source(first))
      first = first->next;
    if (!first)
      return *slot;
    load_symbols(input);
    std::vector<arelent *> relocs;
    for (asection *section = first; section; section = section->next) {
      if (!is_source(section))
        continue;
      long bound = vexa_reloc_bound(input, section);
      if (bound < 0)
        report_message(context.messages, "%F%P: %pB: could not read relocs: %E\n", input);
      if (bound == 0)
        continue;
      // The bound is in bytes: with pointers of 8 bytes, 24 gives 3 slots and one spare.
      relocs.assign(size_t(bound) / sizeof(arelent *) + 1, nullptr);
      long count = vexa_read_relocs(input, section, relocs.data(), input->outsymbols);
      if (count < 0)
        report_message(context.messages, "%F%P: %pB: could not read relocs: %E\n", input);
      for (long index = 0; index < count; ++index) {
        const arelent *reloc = relocs[size_t(index)];
        if (!reloc->symbol || !*reloc->symbol)
          continue;
        const asymbol *symbol = *reloc->symbol;
        reloc_use use{section, reloc->address, symbol};
        // Undefined and common symbols count as global whatever their flags say. This test is
        // separate from the one below, so a relocation can be filed under both.
        if (vexa_is_und_section(symbol->section) || vexa_is_com_section(symbol->section) ||
            (symbol->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK)))
          slot->global_uses[symbol->name ? symbol->name : ""].push_back(use);
        // Tested before the local flag, so a symbol with both flags is filed by its section alone.
        if (symbol->flags & VEXA_SYM_SECTION_SYM)
          slot->section_uses[symbol->section].push_back(use);
        else if (symbol->flags & VEXA_SYM_LOCAL)
          slot->local_uses[symbol->section][symbol->name ? symbol->name : ""].push_back(use);
      }
    }
    return *slot;
  }

  void report(vexa *input, const std::vector<reloc_use> &uses, const char *name, const char *defined_in,
              const nocrossref_list *list)
  {
    for (const reloc_use &use : uses) {
      const char *from = use.section->output_section->name;
      // References inside one output section are allowed. The relocations were gathered for all
      // lists at once, so those from sections that this list does not name must be passed over
      // here.
      if (strcmp(from, defined_in) == 0 || !names_output_section(list, from))
        continue;
      report_message(context.messages, "%X%P: %H: prohibited cross reference from %s to `%pT' in %s\n", input,
                     use.section, use.address, from, name, defined_in);
    }
  }

  void check_symbol(const cref_contents &contents, const cref_entry &entry)
  {
    vexa_link_hash_entry *symbol = vexa_link_hash_lookup(context.info.hash, entry.name, false, false, true);
    if (!symbol) {
      report_message(context.messages, "%P: symbol `%pT' missing from main hash table\n", entry.name);
      return;
    }
    if (symbol->kind != vexa_linksym_defined && symbol->kind != vexa_linksym_defined_weak)
      return;
    asection *section = symbol->u.def.section;
    if (!section->output_section)
      return;
    const char *defined_in = section->output_section->name;
    for (const nocrossref_list *list = lists; list; list = list->next) {
      if (!list_covers(list, defined_in))
        continue;
      refs_of(contents, entry, refs);
      // Inputs that define the symbol are asked too, since they may refer to it from another of
      // their sections.
      for (uint32_t ref : refs) {
        vexa *input = contents.refs[ref].input;
        input_relocs &relocs = relocs_of(input);
        auto uses = relocs.global_uses.find(entry.name);
        if (uses != relocs.global_uses.end())
          report(input, uses->second, entry.name, defined_in, list);
      }
    }
  }

  void check_input_symbols(vexa *input)
  {
    // A local symbol can be used only by its own input, so these relocations are enough. The call
    // must also come before the loop, because it loads the symbols that the loop reads.
    input_relocs &relocs = relocs_of(input);
    // Without a use of a local or section symbol there is nothing to report.
    if (relocs.local_uses.empty() && relocs.section_uses.empty())
      return;
    for (unsigned index = 0; index < input->symcount; ++index) {
      const asymbol *symbol = input->outsymbols[index];
      constexpr flagword excluded = VEXA_SYM_GLOBAL | VEXA_SYM_WARNING | VEXA_SYM_INDIRECT | VEXA_SYM_FILE;
      // Globals are left to check_symbol.
      if (!(symbol->flags & (VEXA_SYM_LOCAL | VEXA_SYM_SECTION_SYM)) || (symbol->flags & excluded) ||
          !symbol->section || !symbol->section->output_section)
        continue;
      const char *defined_in = symbol->section->output_section->name;
      bool is_section_symbol = symbol->flags & VEXA_SYM_SECTION_SYM;
      for (const nocrossref_list *list = lists; list; list = list->next) {
        if (!list_covers(list, defined_in))
          continue;
        if (is_section_symbol) {
          auto uses = relocs.section_uses.find(symbol->section);
          if (uses != relocs.section_uses.end())
            report(input, uses->second, nullptr, defined_in, list);
          continue;
        }
        // Going by section first keeps equally named local symbols of different sections apart.
        auto in_section = relocs.local_uses.find(symbol->section);
        if (in_section == relocs.local_uses.end())
          continue;
        auto uses = in_section->second.find(symbol->name ? symbol->name : "");
        if (uses != in_section->second.end())
          report(input, uses->second, symbol->name, defined_in, list);
      }
    }
  }
};

}  // namespace

void cref_check_forbidden_refs(link_context &context)
{
  if (!context.cref)
    return;
  // One object serves both loops, so relocations read for the globals are used again for the local
  // symbols.
  forbidden_refs_check check(context);
  const cref_contents &contents = context.cref->contents;
  for (const cref_entry &entry : contents.entries)
    check.check_symbol(contents, entry);
  // The loaded files, archive members among them.
  for (lang_statement_union_type *statement = context.script.lang.file_chain.head; statement;
       statement = reinterpret_cast<lang_statement_union_type *>(statement->input_statement.next)) {
    lang_input_statement_type &entry = statement->input_statement;
    if ((entry.flags & input_real) && entry.the_vexa && vexa_kind(entry.the_vexa) == vexa_format_object)
      check.check_input_symbols(entry.the_vexa);
  }
}
