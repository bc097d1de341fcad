// The link phases in their fixed order: opening the output and the inputs,
// the symbols the linker itself defines (commons, start/stop, __ehdr_start),
// matching and placing input sections, garbage collection, orphans, program
// headers, sizing and the final assignments, and the checks at the end.
#include "linker/phases.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linker/checks.h"
#include "linker/emulation.h"
#include "linker/link_ctf.h"
#include "linker/link_context.h"
#include "linker/link_sets.h"
#include "linker/map_file.h"
#include "linker/object_only.h"
#include "linker/output_file.h"
#include "linker/output_sections.h"
#include "linker/placement.h"
#include "linker/plugin.h"
#include "linker/sizing.h"
#include "linker/version_link.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_link.h"
#include "vexa/memory.h"
#include "vexa/error.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// Gives the first statement of the script's top-level list. The result is null for an empty list,
// and the loop in `lang_run_link_phases` that starts from it accepts that.
lang_statement_union_type *root_list(link_context &context) { return context.script.lang.statement_list.head; }

// Calls the function on every input statement in the file chain. The next link is read after the
// call returns, so a callback must leave the current statement and its link intact.
template <typename Function>
void for_each_file_chain_input(link_context &context, Function function)
{
  // The file chain runs through `input_statement.next`, a separate link from the `header.next`
  // that orders statements within a script list, so the two must not be mixed when walking.
  for (lang_statement_union_type *statement = context.script.lang.file_chain.head; statement;
       statement = reinterpret_cast<lang_statement_union_type *>(statement->input_statement.next))
    function(&statement->input_statement);
}

// Visits the output section statements in `os_first` order, including those with a negative
// `constraint`. Callers that must ignore those have to test for it themselves.
template <typename Function>
void for_each_output_section_statement(link_context &context, Function function)
{
  for (lang_output_section_statement_type *os = context.script.lang.os_first; os; os = os->next)
    function(os);
}

// Step 1: the children a --section-ordering-file gave go before the first
// wild statement of the section (at the end when it has none).
void splice_section_ordering_children(link_context &context)
{
  // Works on links rather than statements, so inserting at the head needs no special case. With
  // children A, W, B, where W is the wild statement, and ordering children X, Y, the result is A,
  // X, Y, W, B.
  for_each_output_section_statement(context, [](lang_output_section_statement_type *os) {
    lang_statement_list_type &ordering = os->sort_children;
    if (!ordering.head)
      return;
    lang_statement_union_type **link = &os->children.head;
    while (*link && (*link)->header.type != lang_wild_statement_enum)
      link = &(*link)->header.next;
    *ordering.tail = *link;
    // With no wild statement the ordering children end the list, so the tail pointer has to move
    // too; otherwise a later append would write into the old last statement and drop them.
    if (!*link)
      os->children.tail = ordering.tail;
    *link = ordering.head;
    // The statements now belong to `children`. Emptying the ordering list keeps them from being
    // reachable through two lists and makes a second pass over this section do nothing.
    lang_statement_list_reset(&ordering);
  });
}

// Step 4: the base-2 logarithm of the output's octets per byte.
void compute_octets_per_byte(link_context &context)
{
  vexa *output = context.info.output;
  unsigned ratio = vexa_arch_mach_octet_ratio(vexa_arch_of(output), vexa_machine_of(output));
  // Only a power of two has an exact logarithm. `ratio & (ratio - 1)` clears the lowest set bit,
  // so 4 gives 0 and passes, while 6 gives 4 and is reported; zero needs its own test.
  if (ratio == 0 || (ratio & (ratio - 1)) != 0)
    report_internal_error(context.messages, __FILE__, __LINE__);
  // Counts doublings until the ratio is reached: a ratio of 1 gives 0, and a ratio of 4 gives 2.
  int power = 0;
  while ((1u << power) < ratio)
    ++power;
  context.octets_per_byte_power = power;
}

// Folds the ORIGIN and LENGTH expressions of every region. It runs twice: before the inputs are
// opened with `keep_values` false, when results and failures are both dropped, and again
// afterwards with it true, when values are stored and an expression without a valid result is
// reported.
void fold_memory_regions(link_context &context, bool keep_values)
{
  script_context &script = context.script;
  for (lang_memory_region_type *region = script.lang.region_first; region; region = region->next) {
    const char *name = region->name_list.name;
    if (region->origin_exp) {
      expr_fold_no_dot(script, region->origin_exp, nullptr);
      if (keep_values) {
        if (script.expr.result.valid) {
          region->origin = script.expr.result.value;
          // Allocation in the region starts at its origin, so `current` has to move together with
          // it.
          region->current = region->origin;
        } else {
          report_message(context.messages, "%P: invalid origin for memory region %s\n", name);
        }
      }
    }
    if (region->length_exp) {
      expr_fold_no_dot(script, region->length_exp, nullptr);
      if (keep_values) {
        if (script.expr.result.valid)
          region->length = script.expr.result.value;
        else
          report_message(context.messages, "%P: invalid length for memory region %s\n", name);
      }
    }
  }
}

// Step 13: what garbage collection keeps from the start.
void collect_gc_roots(link_context &context)
{
  // Gathers names only; `collect_garbage` hands them to the library later. The default entry
  // symbol stands in when no entry was given, so there is an entry name among the roots either
  // way.
  lang_state &lang = context.script.lang;
  if (lang.entry_symbol) {
    context.gc_root_names.push_back(lang.entry_symbol);
  } else {
    context.gc_root_names.push_back(lang.default_entry_symbol);
  }
  for (name_list_type *name = lang.undef_symbols; name; name = name->next)
    context.gc_root_names.push_back(name->name);
  if (context.info.init_function)
    context.gc_root_names.push_back(context.info.init_function);
  if (context.info.fini_function)
    context.gc_root_names.push_back(context.info.fini_function);
}

// Accepts a non-empty name made up of letters, digits and underscores: `set_x` passes, while
// `.text` fails on its dot.
bool is_c_identifier(const char *name)
{
  if (!*name)
    return false;
  for (const char *p = name; *p; ++p)
    if (!isalnum((unsigned char)*p) && *p != '_')
      return false;
  return true;
}

// Asks the output's target to define one bound symbol for a section. Callers treat null as
// "nothing defined" and record only the entries they get back, which `settle_start_stop_sections`
// and `finish_start_stop_values` revisit later.
vexa_link_hash_entry *define_start_stop(link_context &context, const char *name, asection *section)
{
  vexa *output = context.info.output;
  return output->target->define_start_stop(&context.info, name, section);
}

// Step 19: __start_ and __stop_ for every section named like a C identifier.
void define_start_stop_symbols(link_context &context)
{
  vexa *output = context.info.output;
  // Targets that put a character before C symbols need it here as well, or the names would not
  // match compiled references. With `_` as that character and a section `set_x`, the names are
  // `___start_set_x` and `___stop_set_x`.
  std::string leading;
  if (output->target->symbol_leading_char)
    leading = char(output->target->symbol_leading_char);
  for_each_file_chain_input(context, [&](lang_input_statement_type *entry) {
    // An input statement need not have an opened file behind it.
    if (!entry->the_vexa)
      return;
    for (asection *section = entry->the_vexa->sections; section; section = section->next) {
      if (!is_c_identifier(section->name))
        continue;
      for (const char *prefix : {"__start_", "__stop_"}) {
        std::string symbol = leading + prefix + section->name;
        if (vexa_link_hash_entry *made = define_start_stop(context, symbol.c_str(), section))
          context.start_stop_symbols.push_back(made);
      }
    }
  });
}

// Whether the link table holds a name with either prefix. Each output
// section asks for both of its names, and the symbols are only ever
// found, never made: with many output sections one look through the
// table costs less than the lookups it spares.
bool may_hold_section_bound_names(const link_context &context, size_t sections)
{
  const vexa_link_symbol_table *table = context.info.hash;
  if (!table)
    return false;
  const vexa_hash_table &base = table->table;
  // Scanning costs about one step per bucket and per entry, so it has to be worth it. With 4096
  // buckets and 2000 entries, 10 sections give 1280 against 6096 and skip the scan, while 100
  // sections give 12800 and take it.
  if (sections * 128 < size_t(base.size) + base.count)
    return true;
  for (unsigned i = 0; i < base.size; ++i)
    for (const vexa_hash_entry *e = base.table[i]; e; e = e->next)
      if (e->string && e->string[0] == '.' &&
          (strncmp(e->string, ".startof.", 9) == 0 || strncmp(e->string, ".sizeof.", 8) == 0))
        return true;
  return false;
}

// Guards every cast from a general link entry to `elf_link_hash_entry` in these phases. Entries of
// another table type do not have the ELF fields, so the cast is valid only when this returns true.
bool is_elf_table(const link_context &context)
{
  return context.info.hash && context.info.hash->type == vexa_link_elf_table;
}

// Makes the symbol local through the ELF backend's hook, and does nothing when the output has no
// such backend or the backend has no hook.
void hide_elf_symbol(link_context &context, elf_link_hash_entry *entry)
{
  const elf_backend_data *backend = elf_backend_of(context.info.output);
  if (backend && backend->make_symbol_local)
    backend->make_symbol_local(&context.info, entry, true);
}

// Step 20: __ehdr_start, when referenced, is a hidden linker definition.
void define_ehdr_start(link_context &context)
{
  if (!is_elf_table(context) || vexa_link_relocatable(&context.info))
    return;
  // The lookup does not create an entry, so a link in which nothing mentions the name gets no
  // symbol.
  vexa_link_hash_entry *entry = vexa_link_hash_lookup(context.info.hash, "__ehdr_start", false, false, true);
  if (!entry)
    return;
  // Only a symbol still lacking a real definition is taken over. One that an input or the script
  // has already defined keeps its meaning.
  switch (entry->kind) {
  case vexa_linksym_new:
  case vexa_linksym_undefined:
  case vexa_linksym_undefined_weak:
  case vexa_linksym_common:
    break;
  default:
    return;
  }
  auto *elf_entry = reinterpret_cast<elf_link_hash_entry *>(entry);
  hide_elf_symbol(context, elf_entry);
  // Visibility sits in the low two bits of `other`, so only those are replaced and the rest
  // survive. Internal is stricter than hidden and is left alone; default or protected becomes
  // hidden.
  if (elf_visibility(unsigned(elf_entry->other)) != STV_INTERNAL)
    elf_entry->other = (elf_entry->other & ~3u) | STV_HIDDEN;
  // These flags mark the symbol as the linker's own. The entry's `kind` is left as it was, so this
  // step does not give the symbol a value.
  elf_entry->def_by_regular = 1;
  entry->linker_def = 1;
  entry->rel_from_abs = 1;
}

// What `define_one_common` needs on each walk of the symbol table. With `all` set, `power` and
// `ascending` are ignored; otherwise `power` is the alignment bound, an upper one when `ascending`
// is set and a lower one when it is not.
struct common_pass {
  link_context *context;
  int power;
  bool all;
  bool ascending;
};

// Symbol table callback that turns one common symbol into a definition. It returns true on every
// path so that the walk goes on to the remaining symbols.
bool define_one_common(vexa_link_hash_entry *entry, void *data)
{
  auto &pass = *static_cast<common_pass *>(data);
  if (entry->kind != vexa_linksym_common)
    return true;
  if (!pass.all) {
    // A common without its detail record counts as alignment power 0, so it goes with the least
    // aligned symbols.
    int power = entry->u.c.p ? int(entry->u.c.p->alignment_power) : 0;
    // The bounds are inclusive on one side only. A symbol of power 6 passes the descending walk at
    // 4, while in ascending order it fails all the bounds up to 4 and waits for the unrestricted
    // walk.
    if (pass.ascending ? power > pass.power : power < pass.power)
      return true;
  }
  link_context &context = *pass.context;
  vexa *output = context.info.output;
  if (!output->target->define_common_symbol(output, &context.info, entry))
    report_message(context.messages, "%F%P: could not define common symbol `%pT': %E\n", entry->root.string);
  if (context.config.map_file)
    lang_print_common_symbol(context, entry);
  return true;
}

// Step 41: the final values of the start/stop symbols the script left alone.
void finish_start_stop_values(link_context &context)
{
  // Runs after sizing because it needs final output section sizes, and after
  // `settle_start_stop_sections`, which may have made some symbols undefined. Those fail the kind
  // test here and are skipped, as are symbols the script defined.
  for (vexa_link_hash_entry *entry : context.start_stop_symbols) {
    if ((entry->kind != vexa_linksym_defined && entry->kind != vexa_linksym_defined_weak) || entry->ldscript_def)
      continue;
    asection *section = entry->u.def.section;
    asection *output_section = section ? section->output_section : nullptr;
    if (!output_section)
      continue;
    const char *name = entry->root.string;
    unsigned octets = vexa_octets_in_target_byte(context.info.output, output_section);
    // Section sizes are in octets but symbol values count target bytes. A size of 8 with 2 octets
    // per byte gives 4.
    vexa_size_type size = octets ? output_section->size / octets : output_section->size;
    if (strncmp(name, ".sizeof.", 8) == 0) {
      // A size is a plain number, so the symbol becomes absolute; tied to a section it would have
      // that section's address added.
      entry->u.def.section = vexa_abs_section_ptr;
      entry->u.def.value = size;
    } else if (strncmp(name, ".startof.", 9) == 0) {
      continue;
    } else {
      // Steps over the target's leading character before looking at the prefix, so `___stop_set_x`
      // is compared as `__stop_set_x` on a target that prepends `_`.
      const char *plain = name + (context.info.output->target->symbol_leading_char && *name ? 1 : 0);
      entry->u.def.section = output_section;
      // Values are relative to the output section: the stop symbol lies at its size, just past the
      // end, and the start symbol at 0.
      entry->u.def.value = strncmp(plain, "__stop_", 7) == 0 ? size : 0;
    }
  }
}

// Step 35: a start/stop symbol whose section went elsewhere follows the
// output section of that name, or becomes undefined weak and hidden.
void settle_start_stop_sections(link_context &context)
{
  // Has to follow placement, since it judges each symbol by the output section its input section
  // ended up in. It also runs before the `.startof.` and `.sizeof.` symbols join the list, so it
  // sees only the `__start_` and `__stop_` ones.
  vexa *output = context.info.output;
  for (vexa_link_hash_entry *entry : context.start_stop_symbols) {
    if ((entry->kind != vexa_linksym_defined && entry->kind != vexa_linksym_defined_weak) || entry->ldscript_def)
      continue;
    asection *section = entry->u.def.section;
    asection *output_section = section->output_section;
    // The symbol is right as it stands when its section landed in an output section of the same
    // name. Any other placement would make the bounds cover the wrong contents.
    if (output_section && output_section->owner == output && strcmp(output_section->name, section->name) == 0)
      continue;
    asection *named = vexa_find_section(output, section->name);
    asection *found = nullptr;
    if (named)
      for (asection *input = named->map_head.s; input && !found; input = input->map_head.s)
        if (strcmp(input->name, section->name) == 0)
          found = input;
    if (found) {
      entry->u.def.section = found;
      continue;
    }
    entry->kind = vexa_linksym_undefined;
    entry->u.undef.owner = nullptr;
    if (is_elf_table(context)) {
      auto *elf_entry = reinterpret_cast<elf_link_hash_entry *>(entry);
      // Hiding the symbol may set `made_local`. The earlier value is put back below so that the
      // symbol, now undefined, is not also marked local as a side effect.
      bool was_local = elf_entry->made_local;
      hide_elf_symbol(context, elf_entry);
      // A strong reference from a regular object keeps the symbol plainly undefined, so the
      // missing section can still be noticed; without one it becomes weak.
      if (!elf_entry->strong_ref_by_regular)
        entry->kind = vexa_linksym_undefined_weak;
      elf_entry->def_by_regular = 0;
      elf_entry->made_local = was_local;
    }
  }
}

// Step 38: the PHDRS commands become the output's program header records.
void record_program_headers(link_context &context)
{
  script_context &script = context.script;
  vexa *output = context.info.output;
  std::vector<asection *> sections;
  sections.reserve(10);
  // For each header the output sections are walked from the start, and `current` carries the last
  // explicit header list forward. If `.text` names `text` and the following `.rodata` names
  // nothing, `.rodata` joins `text` as well.
  for (program_header_request *header = script.lang.phdr_list; header; header = header->next) {
    sections.clear();
    lang_output_section_phdr_list *current = nullptr;
    for (lang_output_section_statement_type *os = script.lang.os_first; os; os = os->next) {
      if (os->constraint < 0)
        continue;
      lang_output_section_phdr_list *list = os->phdrs;
      if (list) {
        current = list;
      } else {
        // A section without its own list inherits one only if it is allocated and not NOLOAD. A
        // header of type 3 takes no inherited sections, only those that name it.
        if (os->sectype == noload_section || !os->output_section || !(os->output_section->flags & VEXA_SEC_ALLOC) ||
            header->type == 3)
          continue;
        if (!current) {
          // Sections ahead of the first explicit list have nothing to inherit, so they borrow from
          // the next statement that has one.
          for (lang_output_section_statement_type *later = os->next; later && !current; later = later->next)
            if (later->constraint >= 0 && later->phdrs)
              current = later->phdrs;
          if (!current)
            report_message(context.messages, "%F%P: no sections assigned to phdrs\n");
        }
        list = current;
      }
      if (!os->output_section)
        continue;
      for (; list; list = list->next)
        if (strcmp(list->name, header->name) == 0) {
          sections.push_back(os->output_section);
          // Marks the name as matched by a real header. The check after the loop reports names
          // that are still unmarked, so it can run only once every header has been handled.
          list->used = true;
        }
    }
    uint64_t flags = header->flags ? expr_eval_address(script, header->flags, 0, "phdr flags") : 0;
    uint64_t at = header->at ? expr_eval_address(script, header->at, 0, "phdr load address") : 0;
    // Whether flags and an address were given is passed apart from their values, so an explicit 0
    // differs from leaving them out.
    if (!vexa_record_phdr(output, header->type, header->flags != nullptr, flagword(flags), header->at != nullptr, at,
                          header->filehdr, header->phdrs, unsigned(sections.size()), sections.data()))
      report_message(context.messages, "%F%P: vexa_record_phdr failed: %E\n");
  }
  for (lang_output_section_statement_type *os = script.lang.os_first; os; os = os->next) {
    if (os->constraint < 0 || !os->output_section)
      continue;
    // `NONE` is the script's way of asking for no segment, so it is not expected to match a
    // header.
    for (lang_output_section_phdr_list *list = os->phdrs; list; list = list->next)
      if (!list->used && strcmp(list->name, "NONE") != 0)
        report_message(context.messages, "%X%P: section `%s' assigned to non-existent phdr `%s'\n", os->name,
                       list->name);
  }
}

// Step 34: a statement placed right after its predecessor in the same region
// loads where the predecessor loads.
void inherit_lma_regions(link_context &context)
{
  lang_output_section_statement_type *previous = nullptr;
  // Because `previous` is the statement just updated, the load region carries along a run. If A
  // loads in ROM and B and C follow in A's region without a load region, load base or address of
  // their own, B takes ROM from A and C takes it from B.
  for_each_output_section_statement(context, [&](lang_output_section_statement_type *os) {
    if (previous && !os->lma_region && !os->load_base && !os->addr_tree && os->region == previous->region)
      os->lma_region = previous->lma_region;
    previous = os;
  });
}

// A weak definition satisfies the requirement; an undefined or still common symbol does not. Every
// name is checked, so one link reports all that are missing.
void check_required_symbols(link_context &context)
{
  for (name_list_type *name = context.script.lang.required_symbols; name; name = name->next) {
    vexa_link_hash_entry *entry = vexa_link_hash_lookup(context.info.hash, name->name, false, false, true);
    if (!entry || (entry->kind != vexa_linksym_defined && entry->kind != vexa_linksym_defined_weak))
      report_message(context.messages, "%X%P: required symbol `%s' not defined\n", name->name);
  }
}

void warn_non_contiguous_discards(link_context &context)
{
  // Needs both the feature and its warnings switched on. It runs after placement and sizing, when
  // a section still without an output section has been dropped for good.
  if (!context.info.non_contiguous_regions || !context.info.non_contiguous_regions_warnings)
    return;
  for_each_file_chain_input(context, [&](lang_input_statement_type *entry) {
    vexa *input = entry->the_vexa;
    if (!input || (entry->flags & input_just_syms) || (input->flags & (VEXA_MADE_BY_LINKER | DYNAMIC)))
      return;
    for (asection *section = input->sections; section; section = section->next)
      if (!section->output_section && !(section->flags & VEXA_SEC_LINKER_CREATED))
        report_message(context.messages,
                       "%P: warning: --enable-non-contiguous-regions discards section `%pA' from `%pB'\n", section,
                       input);
  });
}

// Has the target merge sections marked as mergeable, then settles whether `.text` is read-only
// from the configuration, overriding the flag the section had until then.
void merge_mergeable_sections(link_context &context)
{
  vexa *output = context.info.output;
  if (!output->target->merge_sections(output, &context.info))
    report_message(context.messages, "%F%P: vexa_merge_sections failed: %E\n");
  if (asection *text = vexa_find_section(output, ".text")) {
    if (context.config.text_read_only)
      text->flags |= VEXA_SEC_READONLY;
    else
      text->flags &= ~VEXA_SEC_READONLY;
  }
}

// Step 24: KEEP, the relocatable link's excluded sections, --gc-sections.
// A relocatable link keeps the inputs' own excluded sections; what the
// linker itself excluded (the CTF sections after the first) stays out.
void collect_garbage(link_context &context)
{
  vexa_link_info &info = context.info;
  // KEEP sections are marked before the collector runs, because it decides what to drop from these
  // marks and the root names.
  lang_mark_kept_sections(context, root_list(context));
  if (vexa_link_relocatable(&info))
    for_each_file_chain_input(context, [](lang_input_statement_type *entry) {
      if (!entry->the_vexa || (entry->flags & input_claimed))
        return;
      for (asection *section = entry->the_vexa->sections; section; section = section->next)
        if (!((section->flags & VEXA_SEC_DEBUGGING) && strcmp(section->name, ".stabstr") == 0) &&
            !(section->flags & VEXA_SEC_LINKER_CREATED))
          section->flags &= ~VEXA_SEC_EXCLUDE;
    });
  // The library receives a pointer into the vector, not a copy. A name added later could
  // reallocate the storage and leave the pointer dangling, so all roots must be in place by now.
  info.gc_keep_symbols = context.gc_root_names.data();
  info.gc_keep_symbol_count = context.gc_root_names.size();
  // What the version script makes local is no root of a shared object.
  if (info.gc_sections && !info.version_info)
    info.version_info = link_version_nodes(context.script, info.output);
  // The collection reports its own problems; its answer changes nothing here.
  if (info.gc_sections)
    info.output->target->gc_sections(info.output, &info);
  // Names requested as undefined are marked after the collection, so that the symbols themselves
  // count as used.
  if (is_elf_table(context))
    for (name_list_type *name = context.script.lang.undef_symbols; name; name = name->next)
      if (vexa_link_hash_entry *entry = vexa_link_hash_lookup(info.hash, name->name, false, false, true))
        reinterpret_cast<elf_link_hash_entry *>(entry)->gc_mark = 1;
}

void check_relocs_after_open(link_context &context)
{
  if (!context.info.check_relocs_after_open_input)
    return;
  // A failure does not stop the loop, so the remaining inputs are checked too; it only prevents
  // the output from being made executable.
  for (vexa *input = context.info.inputs; input; input = input->link.next)
    if (!input->target->link_check_relocs(input, &context.info))
      context.messages.make_executable = false;
}

// Step 17: every ".exports" section names symbols to export under the
// version --version-exports-section gives; the sections leave the output.
void register_exported_versions(link_context &context)
{
  script_context &script = context.script;
  version_pattern *globals = nullptr;
  for_each_file_chain_input(context, [&](lang_input_statement_type *entry) {
    vexa *input = entry->the_vexa;
    asection *exports = input ? vexa_find_section(input, ".exports") : nullptr;
    if (!exports)
      return;
    vexa_byte *contents = nullptr;
    if (!vexa_malloc_and_get_section(input, exports, &contents)) {
      report_message(context.messages, "%X%P: unable to read .exports section contents\n");
      return;
    }
    // The contents are strings that each end in a zero byte. For `foo` and `bar` with a size of 8,
    // the offsets run 0, 4, 8. `strnlen` limits each read to what is left, so a last string
    // without its zero byte stays within the buffer.
    for (vexa_size_type at = 0; at < exports->size;) {
      const char *text = reinterpret_cast<const char *>(contents) + at;
      size_t length = strnlen(text, size_t(exports->size - at));
      std::string name(text, length);
      // The name is copied into script storage because both the local string and the section
      // contents are released before the patterns are used.
      globals = version_new_pattern(script, globals, lang_strdup(script, name.c_str()), nullptr, false);
      at += length + 1;
    }
    free(contents);
    exports->flags |= VEXA_SEC_EXCLUDE | VEXA_SEC_KEEP;
  });
  // The `*` pattern makes everything that is not listed local. The node is registered even if no
  // input had an `.exports` section, and then it has no global patterns.
  version_pattern *locals = version_new_pattern(script, nullptr, "*", nullptr, false);
  version_register_node(script, lang_strdup(script, ""), version_new_node(script, globals, locals), nullptr);
}

// Step 39: -z relro stays on only when something loadable lies between the
// statements that start and end the RELRO range.
bool relro_range_has_input(link_context &context)
{
  lang_statement_union_type *start = context.sizing.relro_start_stat;
  lang_statement_union_type *end = context.sizing.relro_end_stat;
  vexa *output = context.info.output;
  // Statements nest, so the walk goes depth first with its own stack of places to resume. A null
  // may be pushed when a nested list was the last statement; the top of the loop then pops again
  // until it finds a statement or the stack is empty.
  std::vector<lang_statement_union_type *> pending;
  for (lang_statement_union_type *statement = start;;) {
    if (!statement) {
      if (pending.empty())
        return false;
      statement = pending.back();
      pending.pop_back();
      continue;
    }
    // The end is tested before the statement is examined, so the end statement itself is not part
    // of the range, at whatever depth it sits.
    if (statement == end)
      return false;
    if (statement->header.type == lang_input_section_enum) {
      asection *section = statement->input_section.section;
      asection *output_section = section ? section->output_section : nullptr;
      // A thread-local section that is not loaded, such as `.tbss`, takes no space in the image
      // and so is no reason to keep RELRO.
      bool thread_local_only =
          section && (section->flags & VEXA_SEC_THREAD_LOCAL) && !(section->flags & VEXA_SEC_LOAD);
      if (section && (section->flags & VEXA_SEC_ALLOC) && section->size != 0 && !thread_local_only &&
          output_section && output_section->owner == output && !(output_section->flags & VEXA_SEC_EXCLUDE))
        return true;
    }
    lang_statement_list_type *children = lang_nested_statements(statement);
    if (children && children->head) {
      pending.push_back(statement->header.next);
      statement = children->head;
    } else {
      statement = statement->header.next;
    }
  }
}

// Returns the address of a link rather than a statement, so that inserted statements can be put
// right after the absolute section, or at the head of the script when there is none.
lang_statement_union_type **after_abs_statement(link_context &context)
{
  lang_output_section_statement_type *abs = context.script.lang.abs_output_section;
  return abs ? &abs->header.next : &context.script.lang.statement_list.head;
}

}  // namespace

// Puts the name ahead of those already collected, and ignores null. It has an effect on the
// collection only if called before `collect_garbage` publishes the list.
void lang_add_gc_root_name(link_context &context, const char *name)
{
  if (name)
    context.gc_root_names.insert(context.gc_root_names.begin(), name);
}

void lang_enter_undefined_symbols(link_context &context)
{
  vexa_link_symbol_table *table = context.info.hash;
  if (!table)
    return;
  for (name_list_type *name = context.script.lang.undef_symbols; name; name = name->next) {
    vexa_link_hash_entry *entry = vexa_link_hash_lookup(table, name->name, true, false, true);
    if (!entry)
      report_message(context.messages, "%F%P: vexa_link_hash_lookup failed: %E\n");
    // Only entries that this lookup has just created, or that were never given a kind, are
    // changed. A symbol that already has a definition or a reference stays as it is.
    if (entry->kind == vexa_linksym_new) {
      entry->non_ir_ref_regular = 1;
      lang_make_referenced_undefined(table, entry);
    }
  }
}

// Turns the entry into an undefined reference and puts it on the table's undefined list, at most
// once.
void lang_make_referenced_undefined(vexa_link_symbol_table *table, vexa_link_hash_entry *entry)
{
  entry->kind = vexa_linksym_undefined;
  entry->u.undef.owner = nullptr;
  // A null `next` alone does not show that the entry is off the list, because the last member has
  // one too. Without the tail test that member would be appended again and linked to itself.
  if (entry->u.undef.next == nullptr && table->undefs_tail != entry)
    vexa_link_append_undefined(table, entry);
}

void lang_allocate_commons(link_context &context)
{
  vexa_link_info &info = context.info;
  if (info.inhibit_common_definition)
    return;
  // A relocatable output normally leaves commons for the final link to resolve, unless an option
  // or the script forces their definition.
  if (vexa_link_relocatable(&info) && !context.settings.force_common_definition &&
      !context.script.lang.force_common_definition)
    return;
  common_pass pass{&context, 0, true, false};
  switch (context.config.sort_common) {
  case 0:
    vexa_link_for_each_symbol(info.hash, define_one_common, &pass);
    break;
  case 2:  // descending: the most aligned first
    pass.all = false;
    // The first walk takes everything of power 4 and above; the later ones take 3, 2, 1 and 0.
    // Symbols that are no longer common are skipped, so the walks do not define them again.
    for (pass.power = 4; pass.power >= 0; --pass.power)
      vexa_link_for_each_symbol(info.hash, define_one_common, &pass);
    break;
  default:  // ascending
    pass.all = false;
    pass.ascending = true;
    for (pass.power = 0; pass.power <= 4; ++pass.power)
      vexa_link_for_each_symbol(info.hash, define_one_common, &pass);
    // The loop stops at power 4, so a final walk without a bound picks up commons with a larger
    // alignment.
    pass.all = true;
    vexa_link_for_each_symbol(info.hash, define_one_common, &pass);
    break;
  }
}

// Runs the whole link in order. Each step relies on state left by earlier ones: the output exists
// before symbols are entered, inputs are open before sections are matched, unused sections are
// gone before placement, and sizes are final before symbol values and checks.
void lang_run_link_phases(link_context &context)
{
  script_context &script = context.script;
  vexa_link_info &info = context.info;
  bool relocatable = vexa_link_relocatable(&info);

  // Region expressions are folded before any assignment runs: the
  // evaluator reaches the link table from the first step.
  lang_install_expr_hooks(context);
  // NOCROSSREFS needs every symbol's references.
  if (script.lang.notice_all)
    info.notice_all = 1;
  splice_section_ordering_children(context);
  if (script.versions.dynamic_list)
    lang_finish_dynamic_list(script, &script.versions.dynamic_list->globals);

  context.current_target = context.settings.default_target;
  // Creates the output ahead of everything that follows; the octet ratio, the symbol table and the
  // target hooks are all reached through it.
  for (lang_statement_union_type *statement = root_list(context); statement; statement = statement->header.next)
    lang_create_output_file(context, statement);
  if (!info.output)
    report_internal_error(context.messages, __FILE__, __LINE__);
  // The library matches the list as each input's symbols come in.
  if (script.versions.dynamic_list && !info.dynamic_list) {
    info.dynamic_list = link_dynamic_list(script, info.output);
    if (!info.dynamic_list)
      report_message(context.messages, "%F%P: can not create dynamic list: %E\n");
  }
  compute_octets_per_byte(context);
  emul_make_output_statements(context);

  // These names have to be undefined before the inputs are opened, because an archive member is
  // pulled in only for a symbol that is already wanted.
  lang_enter_undefined_symbols(context);
  if (!vexa_comdat_table_init(info.hash))
    report_message(context.messages, "%F%P: can not create hash table: %E\n");
  fold_memory_regions(context, false);

  context.current_target = context.settings.default_target;
  lang_open_input_files(context, root_list(context), nullptr, open_mode_normal);
  fold_memory_regions(context, true);
  emul_on_before_plugin_symbols(context);
  if (info.plugins_active)
    plugins_load_added_inputs(context);
  else if (relocatable)
    lang_note_object_only_inputs(context);

  collect_gc_roots(context);
  emul_on_inputs_opened(context);
  if (context.config.map_file && !context.messages.as_needed.empty())
    lang_print_as_needed(context);
  lang_open_ctf_inputs(context);

  vexa_comdat_table_free(info.hash);
  lang_check_input_compatibility(context);
  if (context.settings.version_exports_section)
    register_exported_versions(context);
  ctor_sets_build(context);

  if (context.config.build_constructors)
    define_start_stop_symbols(context);
  define_ehdr_start(context);

  lang_run_assignments(context, lang_mark_phase);
  script.expr.phase = lang_first_phase;
  // Commons become real definitions before matching and garbage collection, so the space they take
  // can be placed by the script like other input.
  lang_allocate_commons(context);

  lang_match_all_inputs(context);
  collect_garbage(context);
  check_relocs_after_open(context);
  emul_on_relocs_checked(context);

  // Matching is repeated because the collection and the relocation checks may have changed which
  // sections take part.
  lang_rematch_all_inputs(context);
  lang_apply_sort_option(context, root_list(context));
  lang_sort_and_place_sections(context, root_list(context), nullptr, nullptr);
  lang_apply_insert_statements(context, after_abs_statement(context));
  emul_on_before_orphans(context);
  lang_handle_orphans(context);
  if (!relocatable)
    merge_mergeable_sections(context);
  lang_link_ctf(context);
  lang_emit_ctf(context, false);

  inherit_lma_regions(context);
  if (context.config.build_constructors)
    settle_start_stop_sections(context);
  // A relocatable link leaves these names to the final link, and the filter spares two lookups per
  // output section when no symbol uses them.
  if (!relocatable && may_hold_section_bound_names(context, info.output->section_count)) {
    // One buffer for all the names: an orphan link has tens of thousands of
    // output sections.
    std::string name;
    for (asection *section = info.output->sections; section; section = section->next)
      for (const char *prefix : {".startof.", ".sizeof."}) {
        name.assign(prefix).append(section->name);
        if (vexa_link_hash_entry *made = define_start_stop(context, name.c_str(), section))
          context.start_stop_symbols.push_back(made);
      }
  }
  emul_on_sizing_start(context);
  record_program_headers(context);
  // Placement has to be finished for this test, and sizing must not have begun, since the RELRO
  // setting influences the layout.
  if (info.relro && !relocatable && !relro_range_has_input(context))
    info.relro = 0;

  bool check_regions = info.relaxation_setting != 0 && info.relaxation_setting != 1;
  lang_size_all_sections(context, nullptr, check_regions);
  emul_on_sections_allocated(context);
  finish_start_stop_values(context);

  lang_run_assignments(context, lang_final_phase);
  emul_on_link_done(context);
  expr_finalize_symbols(context);
  if (context.settings.check_section_addresses != 0)
    lang_check_address_overlaps(context);
  warn_non_contiguous_discards(context);
  check_required_symbols(context);
  lang_set_entry_point(context);
}
