// The linker's script language: one context per link holds the script
// pool, the scanner, the statement tree, the expression state, the version
// nodes and the MRI lists. The command line sets `parser_mode` and pushes
// an input, or calls the parse_* entry points that do both.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "linker/expr.h"
#include "linker/messages.h"
#include "linker/scan_buffers.h"
#include "linker/statements.h"
#include "linker/version.h"
#include "support/chunk_pool.h"

// Which dialect the next parse reads.
enum parser_mode_type : int { parser_mode_none = 0, parser_mode_script = 1, parser_mode_mri = 2,
                              parser_mode_version_script = 3, parser_mode_section_ordering = 4,
                              parser_mode_dynamic_list = 5, parser_mode_defsym = 6 };

enum lex_start_state : int { STATE_INITIAL = 0, STATE_SCRIPT, STATE_INPUT_LIST, STATE_EXPRESSION, STATE_MRI,
                             STATE_SECTION_BODY, STATE_VERSION_START, STATE_VERSION_SCRIPT, STATE_VERSION_NODE };

inline constexpr int max_include_depth = 10;

struct lex_include_level {
  yy_buffer *buffer;
  const char *name;
  int line;
  bool sysrooted;
  FILE *opened;  // a file the scanner opened for INCLUDE, closed when the level ends
};

struct script_token_value {
  uint64_t integer;
  const char *digits;  // of a 0x literal without K/M, else null
  const char *name;    // NAME, LNAME, VERS_TAG, VERS_IDENTIFIER (in the pool)
  int token;
};

struct lex_state {
  yy_scanner scanner;
  lex_start_state state = STATE_INITIAL;
  std::vector<lex_start_state> state_stack;
  lex_include_level include_stack[max_include_depth];
  int include_depth = 0;
  int version_node_depth = 0;
  parser_mode_type parser_mode = parser_mode_none;
  bool input_treated_as_script = false;
  bool sysrooted = false;
  script_token_value value{};
  std::string text;  // the current token's text
  size_t backup_length = 0;  // characters of the last token, for lex_backup
  size_t backup_lines = 0;   // newlines inside it
  bool at_line_start = true;  // MRI comment lines
  const char *last_name = nullptr;  // the name of the level left last
};

// MRI lists (one entry per section named).
struct mri_section_entry {
  mri_section_entry *next;
  const char *name;
  const char *alias;
  expr_node *vma, *align, *subalign;
  bool load;
};

struct mri_state {
  mri_section_entry *address = nullptr, *only_load = nullptr, *order = nullptr, *align = nullptr,
                    *subalign = nullptr, *alias = nullptr;
  expr_node *base = nullptr;
  bool done = false;
};

// Calls from scripts into the command-line side; each may be left unset.
struct script_driver_hooks {
  void *context = nullptr;
  void (*add_library_search_dir)(void *context, const char *dir, bool from_cmdline) = nullptr;
  void (*set_output_machine)(void *context, const char *machine) = nullptr;
  void (*script_hll)(void *context, const char *name) = nullptr;      // null name: HLL()
  void (*script_syslib)(void *context, const char *name) = nullptr;
  // INCLUDE: opens the named script (searching as the command line does);
  // null when it cannot be found. Unset: fopen of the name.
  FILE *(*open_command_file)(void *context, const char *name, const char **opened_name) = nullptr;
  // The input remapping: the name to use, or null to drop the input.
  const char *(*remap_input)(void *context, const char *name) = nullptr;
  // INSERT: the driver keeps reading its default script.
  void (*insert_seen)(void *context) = nullptr;
};

struct script_context {
  link_messages &messages;
  chunk_pool pool;
  lex_state lex;
  lang_state lang;
  expr_state expr;
  version_state versions;
  mri_state mri;
  script_driver_hooks driver;
  const char *linker_version_text = "Quarn tarnel (Quarn Corvane) 2.44";
  // Dialect names of the syntax-error context.
  const char *error_context[20];
  int error_context_depth = 0;

  explicit script_context(link_messages &messages);
  ~script_context();
  script_context(const script_context &) = delete;
  script_context &operator=(const script_context &) = delete;
};

// Scanner (one per context).
int yylex(script_context &ctx);
void lex_push_input_file(script_context &ctx, FILE *stream, const char *name, bool sysrooted);
void lex_push_string(script_context &ctx, const char *text, const char *name, int line);
void lex_enter_script(script_context &ctx);
void lex_enter_input_list(script_context &ctx);
void lex_enter_expression(script_context &ctx);
void lex_enter_mri(script_context &ctx);
void lex_enter_section_body(script_context &ctx);
void lex_enter_version_start(script_context &ctx);
void lex_enter_version_script(script_context &ctx);
void lex_pop_state(script_context &ctx);
void lex_backup(script_context &ctx);
const char *lex_current_file_name(const script_context &ctx);
int lex_current_line(const script_context &ctx);

// Parses the input pushed before, in ctx.lex.parser_mode: 0 accepted, 1
// aborted, 2 stacks exhausted. Syntax errors are fatal through the messages.
int yyparse(script_context &ctx);
[[noreturn]] void script_syntax_error(script_context &ctx, const char *message);

// One call per way a script arrives: set the dialect, push the input, parse.
// The name is the one messages give; text is copied.
int parse_script_file(script_context &ctx, FILE *stream, const char *name, parser_mode_type mode);
int parse_script_text(script_context &ctx, const char *text, const char *name, parser_mode_type mode);
// --defsym name=expression: the text after the option.
int parse_defsym(script_context &ctx, const char *text);

// MRI commands.
void mri_add_section(script_context &ctx, const char *name, expr_node *address);
void mri_add_only_load(script_context &ctx, const char *name);
void mri_add_order(script_context &ctx, const char *name);
void mri_add_align(script_context &ctx, const char *name, expr_node *align);
void mri_add_alignmod(script_context &ctx, const char *name, expr_node *align);
void mri_alias(script_context &ctx, const char *want, const char *is, int isn);
void mri_set_base(script_context &ctx, expr_node *base);
void mri_add_load_file(script_context &ctx, const char *name);
void mri_add_public(script_context &ctx, const char *name, expr_node *value);
void mri_set_output_name(script_context &ctx, const char *name);
void mri_set_format(script_context &ctx, const char *name);
void mri_truncate_command(script_context &ctx, uint64_t value);
void mri_build_statements(script_context &ctx);
