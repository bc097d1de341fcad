// The run-wide settings of one tarnel run: what the command line, the
// environment and the emulation decide before any input is read. One
// link_context is made by linker_main and handed down explicitly; nothing
// here is a process global.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "linker/driver.h"
#include "linker/input_search.h"
#include "linker/messages.h"
#include "linker/placement.h"
#include "linker/script.h"
#include "linker/sizing.h"
#include "linker/written_files.h"
#include "vexa/arch.h"
#include "vexa/compress.h"
#include "vexa/link.h"
#include "vexa/riscv/elf_riscv_link.h"

struct emulation_record;

enum orphan_handling_mode : uint8_t { orphan_place = 0, orphan_discard = 1, orphan_warn = 2, orphan_error = 3 };

struct linker_config {
  bool magic_demand_paged = true;
  bool text_read_only = true;
  bool force_make_executable = false;
  bool has_shared = false;
  bool build_constructors = true;
  bool warn_constructors = false, warn_common = false, warn_once = false, warn_multiple_gp = false,
       warn_section_align = false;
  uint8_t orphan_handling = orphan_place;
  uint8_t sort_common = 0;  // 0 none, 1 ascending, 2 descending
  bool print_stats = false, unique_orphan_sections = false, only_command_line_dirs = false,
       no_section_header = false;
  char rpath_separator = ':';
  const char *map_filename = nullptr;
  FILE *map_file = nullptr;
  const char *dependency_file = nullptr;
  uint32_t split_by_reloc = UINT32_MAX;
  uint64_t split_by_file = UINT64_MAX;
  unsigned long hash_table_size = 0;
  bool plugin_save_temps = false, object_only_present = false, print_map_discarded = true,
       print_map_locals = false, ctf_variables = false, ctf_share_duplicated = false;
  int parser_mode = 0;
  int small_data_size = 8;
  int overflow_report_limit = 10;
  bool report_plugin_symbols = false;
  bool linker_version_disabled = false;
  bool input_given = false;
  vexa_compression_type compress_debug = vexa_compression_none;
  const char *sysroot = "";
  char *canonical_sysroot = nullptr;
  long canonical_sysroot_length = -1;
  int64_t start_time = 0;
};

struct command_line_settings {
  bool force_common_definition = false, embedded_relocs = false, force_exe_suffix = false,
       cref_requested = false, accept_unknown_input_arch = false, print_output_format = false,
       print_memory_usage = false, force_group_allocation = false, verbose = false, version_printed = false;
  bool warn_mismatch = true, warn_search_mismatch = true;
  int8_t check_section_addresses = -1;
  uint8_t endian_choice = 0;  // 0 none, 1 big, 2 little
  char *out_implib = nullptr, *interpreter = nullptr, *soname = nullptr, *rpath = nullptr,
       *rpath_link = nullptr, *filter_shlib = nullptr, *version_exports_section = nullptr,
       *default_script = nullptr, *section_ordering_file = nullptr, *error_handling_script = nullptr;
  const char *default_target = nullptr;
  char **auxiliary_filters = nullptr;
  unsigned trace_files = 0;
  uint8_t sort_section = 0;  // 0 none, 1 name, 2 alignment
};

// A --push-state save: the flag word and the save before it.
struct input_flags_save {
  uint16_t flags;
  input_flags_save *previous;
};

struct emulation_option_state {
  // What the RISC-V back end reads of the emulation options: the back end's
  // own record, which the linker owns and hands over.
  riscv_link_options riscv{true, false};
  char *audit = nullptr;
  char *depaudit = nullptr;
  const char *build_id_style = nullptr;
  char *package_metadata = nullptr;
  bool inhibit_common_definition = false;
  bool no_interpreter = false;
};

// make_executable, fatal_warnings, no_warnings, demangling and the program
// name live in messages, where the formatter reads them.
struct link_context {
  link_messages messages;
  script_context script{messages};
  linker_config config;
  command_line_settings settings;
  vexa_link_info info{};
  // The current input flags are script.lang.input_flags.
  input_flags_save *input_saved = nullptr;
  const emulation_record *emulation = nullptr;
  emulation_option_state emulation_options;
  // Handed to the RISC-V back end when the link makes its output statements.
  const riscv_link_options *riscv_options_for_back_end = nullptr;
  input_search_state search;
  // The current script file (a -T, default or command file), for --verbose.
  FILE *script_file = nullptr;
  const char *first_script_name = nullptr;
  const char *builtin_script = nullptr;
  FILE *previous_script_file = nullptr;
  // Inputs read as scripts: the script input that named each input a script
  // read (none for the command line's), and each script's file, so that a
  // script taking itself as input, directly or through others, is caught.
  std::unordered_map<const lang_input_statement_type *, const lang_input_statement_type *> script_input_parents;
  std::unordered_map<const lang_input_statement_type *, std::pair<uint64_t, uint64_t>> script_input_files;
  bool discard_given = false;  // -x, -X or --discard-none
  std::vector<std::string> excluded_libraries;
  std::vector<vexa_hash_table *> owned_symbol_sets;
  // Texts the run made and keeps to its end (rewritten words, map names).
  std::vector<char *> owned_texts;
  // Names recorded for the dependency file, in opening order.
  char **dependencies = nullptr;
  size_t dependency_count = 0, dependency_slots = 0;
  // The link phases, the output file and the link callbacks.
  const char *current_target = nullptr;  // TARGET and -b while statements are walked
  bool output_file_created = false;      // a failed link removes it
  link_file_set files;                   // what the link writes and what it has read
  const char *output_name = nullptr;     // the output file's name until it is finished
  int octets_per_byte_power = 0;
  std::vector<const char *> gc_root_names;
  std::vector<vexa_link_hash_entry *> start_stop_symbols;
  std::string last_undefined_name;
  bool have_last_undefined = false;
  int undefined_repeat_count = 0;
  // --error-handling-script: runs so far and the link's bounds.
  int error_script_runs = 0, error_script_run_bound = 100, error_script_time_limit_ms = 10000;
  bool error_script_bound_reported = false;
  bool archive_map_header_printed = false;
  placement_state placement;
  lang_sizing_state sizing;
  // The ELF emulation's run state (the orphan table), made on first use.
  std::shared_ptr<struct elf_emulation_state> elf_emulation;
  // The needed-library walk's state (the hints file's list), made on first use.
  std::shared_ptr<struct needed_libs_state> needed_libs;
  // The cross-reference table (--cref, NOCROSSREFS), made on the first reference.
  std::shared_ptr<struct cref_table> cref;
  // The constructor and link sets, made on the first element.
  std::shared_ptr<struct ctor_sets_state> ctor_sets;
  // The CTF output dictionary of the link phases, or none.
  struct ctf_dict *ctf_output = nullptr;

  link_context() = default;
  ~link_context();
  link_context(const link_context &) = delete;
  link_context &operator=(const link_context &) = delete;
};

// Appends a copy of name to the dependency list.
void record_dependency_file(link_context &context, const char *name);
