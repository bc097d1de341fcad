// Emulation selection, the forwarders into the current emulation, the
// generic hook bodies, and the version banner.
#include "linker/emulation.h"

#include <cstdlib>
#include <cstring>

#include "linker/link_context.h"
#include "linker/sizing.h"
#include "vexa/descriptor.h"
#include "vexa/target.h"

// Walks the null-terminated registry and stores a pointer to the matching record, so nothing is
// copied or owned. The forwarders below read context.emulation without testing it, so a selection
// has to succeed before any of them is called.
void emulation_select_by_name(link_context &context, const char *name)
{
  // Only the leading seven characters are dropped, and the rest must equal a record name exactly,
  // including case. A name without the prefix is compared as it stands.
  const char *wanted = strncmp(name, "qtarnel", 7) == 0 ? name + 7 : name;
  for (int index = 0; emulation_registry[index]; ++index)
    if (strcmp(emulation_registry[index]->record_name, wanted) == 0) {
      context.emulation = emulation_registry[index];
      return;
    }
  // Reports the name as the caller gave it, prefix included, rather than the stripped form used
  // for the comparison.
  report_message(context.messages, "%P: unrecognised emulation mode: %s\n", name);
  report_message(context.messages, "Supported emulations: ");
  list_emulation_names(stderr);
  report_message(context.messages, "%F\n");
  abort();  // %F does not return
}

void list_emulation_names(FILE *stream)
{
  // The separator goes before each name but the first, so three names a, b and c print as "a b c"
  // with no trailing space or newline. The caller ends the line.
  for (int index = 0; emulation_registry[index]; ++index)
    fprintf(stream, index == 0 ? "%s" : " %s", emulation_registry[index]->record_name);
}

void print_emulation_option_help(link_context &context, FILE *stream)
{
  // Stays false only when no record has a print_option_help slot, which is when the fallback line
  // is printed instead.
  bool any = false;
  for (int index = 0; emulation_registry[index]; ++index) {
    const emulation_record *record = emulation_registry[index];
    if (!record->print_option_help)
      continue;
    fprintf(stream, "%s: \n", record->record_name);
    record->print_option_help(context, stream);
    any = true;
  }
  if (!any)
    fprintf(stream, "  no emulation specific options.\n");
}

void print_version_banner(int mode)
{
  printf("Quarn tarnel %s\n", "(Quarn Corvane) 2.44");
  if (mode == 2) {
    printf("Copyright (C) 2026 The Quarn Corvane developers.\n"
           "This program is free software; you may redistribute it under the terms of\n"
           "the licence it was distributed with.\n"
           "This program has absolutely no warranty.\n");
  } else if (mode == 1) {
    // The names are read from the registry itself, so a record added there shows up here without a
    // change to this function.
    printf("  Supported emulations:\n");
    for (int index = 0; emulation_registry[index]; ++index)
      printf("   %s\n", emulation_registry[index]->record_name);
  }
}

const char *choose_default_target(link_context &context, int, char **)
{
  // The variable wins whenever it is set, since only a null result falls back to the current
  // record. The returned pointer refers to the environment's own storage, so the caller must not
  // free it, and a later change to the environment may invalidate it.
  const char *from_environment = getenv("QUARNTARGET");
  return from_environment ? from_environment : context.emulation->default_output_target;
}

void script_syslib_ignored(link_context &context, const char *)
{
  report_info(context.messages, "%pS SYSLIB ignored\n", static_cast<void *>(nullptr));
}

void script_hll_ignored(link_context &context, const char *)
{
  report_info(context.messages, "%pS HLL ignored\n", static_cast<void *>(nullptr));
}

// Fills slots whose forwarder calls them without a null test, where an empty slot would mean a
// call through a null pointer.
void emulation_no_op(link_context &) {}

// Settles what depends on the complete set of options: whether the entry symbol must be requested
// as undefined, and which page sizes apply. It has to run after option parsing, because it reads
// the entry symbol, the kind of link and the default target.
void emulation_after_options_default(link_context &context)
{
  const lang_state &lang = context.script.lang;
  if (lang.entry_symbol) {
    bool executable = vexa_link_executable(&context.info);
    // An entry named on the command line counts for any kind of link, while one set otherwise
    // counts only when an executable is made.
    if (executable || lang.entry_from_cmdline) {
      char *end = nullptr;
      bool is_address = false;
      if (lang.entry_from_cmdline) {
        vexa_parse_address(lang.entry_symbol, &end, 0);
        // The text is an address only if the parser consumed at least one character and reached
        // the terminator. With "100x", parsing stops before the end, so the text is taken as a
        // symbol name. An entry not given on the command line skips this test and is treated as a
        // name.
        is_address = end != lang.entry_symbol && *end == '\0';
      }
      if (!is_address)
        lang_add_undefined_symbol(context.script, lang.entry_symbol);
    }
  }
  // Zero means that no size has been set, so a value chosen earlier is kept and only a missing one
  // comes from the default target. The common page size below follows the same rule independently.
  if (context.info.maxpagesize == 0)
    context.info.maxpagesize = vexa_target_max_page_size(context.settings.default_target);
  if (context.info.commonpagesize == 0)
    context.info.commonpagesize = vexa_target_common_page_size(context.settings.default_target);
}

// ---- forwarders ----

void emul_on_start(link_context &context) { context.emulation->on_start(context); }
// Called without a null test, as are on_start, pick_output_target, builtin_script_text and the
// block of one-line forwarders further down. A record must fill these slots, if only with
// emulation_no_op.
void emul_on_options_parsed(link_context &context) { context.emulation->on_options_parsed(context); }

const char *emul_pick_output_target(link_context &context, int argc, char **argv)
{
  return context.emulation->pick_output_target(context, argc, argv);
}

const char *emul_builtin_script_text(link_context &context, int *is_file)
{
  return context.emulation->builtin_script_text(context, is_file);
}

void emul_define_emulation_symbols(link_context &context)
{
  if (context.emulation->define_emulation_symbols)
    context.emulation->define_emulation_symbols(context);
}

bool emul_open_shared_library(link_context &context, const char *suffix, const char *directory,
                              lang_input_statement_type *entry)
{
  const emulation_record *record = context.emulation;
  // The && gives false for an empty slot, the same answer as a hook that declines, so the caller
  // cannot tell the two apart.
  return record->open_shared_library && record->open_shared_library(context, suffix, directory, entry);
}

int emul_take_raw_argument(link_context &context, int argc, char **argv)
{
  const emulation_record *record = context.emulation;
  // An empty slot gives 0, the same result as a hook that returns 0.
  return record->take_raw_argument ? record->take_raw_argument(context, argc, argv) : 0;
}

void emul_extend_option_tables(link_context &context, option_tables &tables)
{
  if (context.emulation->extend_option_tables)
    context.emulation->extend_option_tables(context, tables);
}

bool emul_take_option(link_context &context, int code)
{
  const emulation_record *record = context.emulation;
  return record->take_option && record->take_option(context, code);
}

bool emul_try_unknown_input(link_context &context, lang_input_statement_type *entry)
{
  const emulation_record *record = context.emulation;
  return record->try_unknown_input && record->try_unknown_input(context, entry);
}

bool emul_search_library_candidates(link_context &context, const char *architecture,
                                    lang_input_statement_type *entry)
{
  const emulation_record *record = context.emulation;
  return record->search_library_candidates && record->search_library_candidates(context, architecture, entry);
}

void emul_script_syslib(link_context &context, const char *name) { context.emulation->script_syslib(context, name); }
void emul_script_hll(link_context &context, const char *name) { context.emulation->script_hll(context, name); }
void emul_on_inputs_opened(link_context &context) { context.emulation->on_inputs_opened(context); }
void emul_on_relocs_checked(link_context &context) { context.emulation->on_relocs_checked(context); }
void emul_on_before_orphans(link_context &context) { context.emulation->on_before_orphans(context); }
void emul_on_sections_allocated(link_context &context) { context.emulation->on_sections_allocated(context); }
void emul_choose_output_arch(link_context &context) { context.emulation->choose_output_arch(context); }
void emul_on_sizing_start(link_context &context) { context.emulation->on_sizing_start(context); }
void emul_on_link_done(link_context &context) { context.emulation->on_link_done(context); }

// The slots that may be empty; an empty one does nothing or gives the value
// the generic linker expects.
void emul_on_before_plugin_symbols(link_context &context)
{
  if (context.emulation->on_before_plugin_symbols)
    context.emulation->on_before_plugin_symbols(context);
}

void emul_make_output_statements(link_context &context)
{
  if (context.emulation->make_output_statements)
    context.emulation->make_output_statements(context);
}

lang_output_section_statement_type *emul_place_unassigned_section(link_context &context, asection *section,
                                                                   const char *name, int constraint)
{
  const emulation_record *record = context.emulation;
  // Null is the answer both for an empty slot and for a hook that returns no statement, so callers
  // must be ready for it.
  return record->place_unassigned_section ? record->place_unassigned_section(context, section, name, constraint)
                                          : nullptr;
}

bool emul_note_known_input(link_context &context, lang_input_statement_type *entry)
{
  const emulation_record *record = context.emulation;
  return record->note_known_input && record->note_known_input(context, entry);
}

const char *emul_adjust_version_pattern(link_context &context, const char *pattern)
{
  const emulation_record *record = context.emulation;
  // Without a hook the caller gets its own pointer back, not a copy, so the result may alias the
  // argument and ownership is unchanged.
  return record->adjust_version_pattern ? record->adjust_version_pattern(context, pattern) : pattern;
}

void emul_write_map_extras(link_context &context, FILE *map)
{
  if (context.emulation->write_map_extras)
    context.emulation->write_map_extras(context, map);
}

bool emul_ctf_emit_early_query(link_context &context)
{
  const emulation_record *record = context.emulation;
  // Unlike the other bool forwarders, an empty slot here answers true.
  return record->ctf_emit_early_query ? record->ctf_emit_early_query(context) : true;
}

void emul_ctf_take_strtab(link_context &context, ctf_dict *output, elf_strtab_pool *strtab)
{
  if (context.emulation->ctf_take_strtab)
    context.emulation->ctf_take_strtab(context, output, strtab);
}

void emul_ctf_note_dynsym(link_context &context, ctf_dict *output, unsigned long index,
                          const Elf_Internal_Sym *symbol)
{
  if (context.emulation->ctf_note_dynsym)
    context.emulation->ctf_note_dynsym(context, output, index, symbol);
}

bool emul_map_print_symbol(link_context &context)
{
  // The hook returns nothing, so the result only says whether a hook ran, not what it printed.
  if (!context.emulation->map_print_symbol)
    return false;
  context.emulation->map_print_symbol(context);
  return true;
}

// Decides big_endian_link from the first source that knows: the output's target, then the user's
// choice, then the first loaded input. The inputs must already be opened for the last step to find
// anything.
void emulation_after_inputs_default(link_context &context)
{
  vexa_link_info &info = context.info;
  // Without an output file the order counts as unknown, which leads on to the later sources
  // instead of dereferencing null.
  vexa_endian order = info.output ? info.output->target->byteorder : vexa_endian_unknown;
  if (order == vexa_endian_big) {
    info.big_endian_link = 1;
  } else if (order == vexa_endian_little) {
    info.big_endian_link = 0;
  } else if (context.settings.endian_choice != 0) {
    // A choice of 1 means big-endian, and any other non-zero value gives little-endian.
    info.big_endian_link = context.settings.endian_choice == 1;
  } else {
    // With no choice: little-endian when the first loaded input is.
    info.big_endian_link = 1;
    // Big-endian, set just above, remains the answer if no entry in this chain has a loaded file.
    lang_statement_list_type &chain = context.script.lang.input_file_chain;
    // Steps through next_real_file, the link that belongs to this chain of input files. Entries
    // whose the_vexa is null are passed over: if the first has no file and the second is
    // little-endian, the result is 0.
    for (lang_statement_union_type *statement = chain.head; statement;
         statement = reinterpret_cast<lang_statement_union_type *>(statement->input_statement.next_real_file))
      if (vexa *file = statement->input_statement.the_vexa) {
        // Only a little-endian target clears the flag, so an input of unknown byte order counts as
        // big-endian.
        info.big_endian_link = file->target->byteorder != vexa_endian_little;
        break;
      }
  }
}

void emulation_set_output_arch_default(link_context &context)
{
  // With no output architecture chosen, or no output file, the output's architecture is left as it
  // was.
  const vexa_arch_record *arch = context.search.output_arch;
  if (context.info.output && arch)
    context.info.output->target->set_arch_mach(context.info.output, arch->arch, arch->mach);
}

// Returns the same pointer, so no storage is allocated and the caller's ownership does not change.
const char *emulation_name_unchanged(const char *name) { return name; }

void emulation_before_allocation_default(link_context &context)
{
  // A relocatable link keeps its empty output sections.
  if (!vexa_link_relocatable(&context.info))
    lang_drop_empty_output_sections(context);
}

void emulation_finish_default(link_context &context)
{
  for (lang_output_section_statement_type *os = context.script.lang.os_first; os; os = os->next) {
    // The data must come from the malloc family or be null, which free accepts. Only the data
    // words go; the statements stay linked. Clearing the pointer keeps a later reader or a second
    // run from touching freed memory.
    free(os->data);
    os->data = nullptr;
  }
  // Skipped for relocatable output, and when no output file exists to hold the symbols.
  if (!vexa_link_relocatable(&context.info) && context.info.output)
    vexa_move_excluded_section_symbols(context.info.output, &context.info);
}
