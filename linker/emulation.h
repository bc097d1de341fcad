// Emulations: the record of target knowledge the generic linker reaches
// only through the forwarders below, the registry of the four RISC-V ELF
// emulations, the emulation lists and the version banner.
#pragma once

#include <cstdio>

struct link_context;
struct option;
struct lang_input_statement_type;
struct lang_output_section_statement_type;
struct asection;
struct ctf_dict;
struct elf_strtab_pool;
struct Elf_Internal_Sym;

// The parser's working tables, which extend_option_tables may enlarge.
struct option_tables {
  char *short_options;  // checked_malloc'd
  size_t short_length;
  option *long_options;  // checked_malloc'd, ended by an empty row
  int long_count;
};

using emulation_hook = void (*)(link_context &);

// One emulation; slots in the fixed order. An empty slot is null.
struct emulation_record {
  emulation_hook on_start;
  void (*script_syslib)(link_context &, const char *name);
  void (*script_hll)(link_context &, const char *name);
  emulation_hook on_options_parsed;
  emulation_hook on_before_plugin_symbols;
  emulation_hook on_inputs_opened;
  emulation_hook on_relocs_checked;
  emulation_hook on_before_orphans;
  emulation_hook on_sections_allocated;
  emulation_hook choose_output_arch;
  const char *(*pick_output_target)(link_context &, int argc, char **argv);
  emulation_hook on_sizing_start;
  const char *(*builtin_script_text)(link_context &, int *is_file);
  const char *record_name;
  const char *default_output_target;
  emulation_hook on_link_done;
  emulation_hook make_output_statements;
  bool (*open_shared_library)(link_context &, const char *suffix, const char *directory,
                              lang_input_statement_type *entry);
  lang_output_section_statement_type *(*place_unassigned_section)(link_context &, asection *section,
                                                                   const char *name, int constraint);
  emulation_hook define_emulation_symbols;
  int (*take_raw_argument)(link_context &, int argc, char **argv);
  void (*extend_option_tables)(link_context &, option_tables &tables);
  bool (*take_option)(link_context &, int code);
  bool (*try_unknown_input)(link_context &, lang_input_statement_type *entry);
  void (*print_option_help)(link_context &, FILE *stream);
  bool (*note_known_input)(link_context &, lang_input_statement_type *entry);
  bool (*search_library_candidates)(link_context &, const char *architecture, lang_input_statement_type *entry);
  const char *(*adjust_version_pattern)(link_context &, const char *pattern);
  void (*write_map_extras)(link_context &, FILE *map);
  bool (*ctf_emit_early_query)(link_context &);
  void (*ctf_take_strtab)(link_context &, ctf_dict *output, elf_strtab_pool *strtab);
  // A null symbol ends the dynamic symbols.
  void (*ctf_note_dynsym)(link_context &, ctf_dict *output, unsigned long index, const Elf_Internal_Sym *symbol);
  emulation_hook map_print_symbol;
  // Which of the instances this is: index into the registry.
  int instance;
  int element_size;  // 64 or 32
};

// The four records in registry order, then null. The first is the default.
extern const emulation_record *const emulation_registry[];
inline constexpr int emulation_count = 4;

// Makes the named record current ("qtarnel" prefix ignored); an unknown name
// ends the program with status 1 after listing the supported emulations.
void emulation_select_by_name(link_context &context, const char *name);
void list_emulation_names(FILE *stream);
void print_emulation_option_help(link_context &context, FILE *stream);

// Mode 0: the first line; 1: with the emulation list; 2: with the legal notice.
void print_version_banner(int mode);

// Generic hook bodies.
const char *choose_default_target(link_context &context, int argc, char **argv);
void script_syslib_ignored(link_context &context, const char *name);
void script_hll_ignored(link_context &context, const char *name);
void emulation_no_op(link_context &context);
void emulation_after_options_default(link_context &context);

void emulation_after_inputs_default(link_context &context);
void emulation_set_output_arch_default(link_context &context);
// Before sizing: drops the output sections that stay empty.
void emulation_before_allocation_default(link_context &context);
// At the end: frees the statements' data words and moves the symbols of
// excluded sections.
void emulation_finish_default(link_context &context);
const char *emulation_name_unchanged(const char *name);

// RISC-V template hooks that do not need the later link stages.
void emulation_make_output_statements(link_context &context);
void emulation_on_sizing_start(link_context &context);

// Forwarders: each calls the current emulation's slot (or the empty-slot
// behaviour).
void emul_on_start(link_context &context);
void emul_on_options_parsed(link_context &context);
const char *emul_pick_output_target(link_context &context, int argc, char **argv);
const char *emul_builtin_script_text(link_context &context, int *is_file);
void emul_define_emulation_symbols(link_context &context);
bool emul_open_shared_library(link_context &context, const char *suffix, const char *directory,
                              lang_input_statement_type *entry);
int emul_take_raw_argument(link_context &context, int argc, char **argv);
void emul_extend_option_tables(link_context &context, option_tables &tables);
bool emul_take_option(link_context &context, int code);
bool emul_try_unknown_input(link_context &context, lang_input_statement_type *entry);
bool emul_search_library_candidates(link_context &context, const char *architecture,
                                    lang_input_statement_type *entry);
void emul_script_syslib(link_context &context, const char *name);
void emul_script_hll(link_context &context, const char *name);
void emul_on_before_plugin_symbols(link_context &context);
void emul_on_inputs_opened(link_context &context);
void emul_on_relocs_checked(link_context &context);
void emul_on_before_orphans(link_context &context);
void emul_on_sections_allocated(link_context &context);
void emul_choose_output_arch(link_context &context);
void emul_on_sizing_start(link_context &context);
void emul_on_link_done(link_context &context);
void emul_make_output_statements(link_context &context);
lang_output_section_statement_type *emul_place_unassigned_section(link_context &context, asection *section,
                                                                   const char *name, int constraint);
bool emul_note_known_input(link_context &context, lang_input_statement_type *entry);
const char *emul_adjust_version_pattern(link_context &context, const char *pattern);
void emul_write_map_extras(link_context &context, FILE *map);
bool emul_ctf_emit_early_query(link_context &context);
void emul_ctf_take_strtab(link_context &context, ctf_dict *output, elf_strtab_pool *strtab);
void emul_ctf_note_dynsym(link_context &context, ctf_dict *output, unsigned long index,
                          const Elf_Internal_Sym *symbol);
// False when the slot is empty: the caller prints the generic map line.
bool emul_map_print_symbol(link_context &context);
