// Script expression trees and their evaluation. Constant subtrees fold when
// built; trees live in the script pool and are never copied. Evaluation and
// printing walk the tree with explicit stacks, so a deep tree cannot exhaust
// the call stack.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vexa/types.h"

struct asection;
struct script_context;
struct lang_output_section_statement_type;

enum expr_class : uint32_t {
  EXPR_BINARY = 0,
  EXPR_TERNARY = 1,
  EXPR_UNARY = 2,
  EXPR_NAME = 3,
  EXPR_ASSIGN = 4,
  EXPR_PROVIDE = 5,
  EXPR_PROVIDED = 6,
  EXPR_VALUE = 7,
  EXPR_ASSERT = 8,
  EXPR_SECTION_VALUE = 9,
};

struct expr_node {
  int32_t code;  // operator character or token code; INT, NAME, REL, '=' or '!'
  uint32_t line;
  const char *file;
  expr_class kind;
  union {
    struct { expr_node *left, *right; } binary;
    struct { expr_node *condition, *if_true, *if_false; } ternary;
    struct { expr_node *operand; } unary;
    struct { const char *name; } name;
    struct { const char *destination; expr_node *source; bool hidden; } assign;
    struct { uint64_t value; const char *digits; } value;
    struct { expr_node *operand; const char *message; } assert_;
    struct { asection *section; uint64_t value; } section_value;
  };
};

// A fill pattern: `size` bytes.
struct fill_type {
  uint64_t size;
  unsigned char data[1];
};

enum lang_phase : int { lang_first_phase = 0, lang_mark_phase = 1, lang_allocating_phase = 2,
                        lang_assigning_phase = 3, lang_final_phase = 4, lang_fixed_phase = 5 };

enum data_segment_state : int { exp_seg_none = 0, exp_seg_align_seen = 1, exp_seg_relro_seen = 2,
                                exp_seg_end_seen = 3, exp_seg_relro_adjust = 4, exp_seg_adjust = 5,
                                exp_seg_done = 6 };

struct expr_result {
  uint64_t value;
  const char *digits;
  asection *section;  // null: a plain number
  bool valid;
};

struct data_segment_record {
  data_segment_state phase = exp_seg_none;
  int relro = 0;  // 1 after DATA_SEGMENT_ALIGN, 2 after DATA_SEGMENT_RELRO_END
  uint64_t base = 0, relro_offset = 0, relro_end = 0, end = 0;
  uint64_t maxpagesize = 0, commonpagesize = 0, relropagesize = 0;
};

// What evaluation needs of the link beyond the tree: symbols, output
// sections and page sizes. The placement code fills these in; without them
// a name evaluates as undefined (invalid) and sections as missing.
struct expr_link_hooks {
  void *context = nullptr;
  // A symbol's value: true when defined (value relative to *section; null section: absolute).
  bool (*symbol_value)(void *context, const char *name, uint64_t *value, asection **section) = nullptr;
  bool (*symbol_defined)(void *context, const char *name) = nullptr;
  // Assigns a script symbol (assign and provide nodes); provide: only when referenced and undefined.
  void (*assign_symbol)(void *context, const expr_node *node, const expr_result &result) = nullptr;
  bool (*section_size)(void *context, const char *name, uint64_t *size) = nullptr;
  bool (*section_alignment)(void *context, const char *name, uint64_t *alignment) = nullptr;
  bool (*section_address)(void *context, const char *name, uint64_t *address, asection **section) = nullptr;
  bool (*section_load_address)(void *context, const char *name, uint64_t *address) = nullptr;
  uint64_t (*headers_size)(void *context) = nullptr;
  bool relro = false;  // -z relro
  uint64_t maxpagesize = 0x1000, commonpagesize = 0x1000;
};

struct expr_state {
  lang_phase phase = lang_first_phase;
  bool assigning_to_dot = false;
  bool rel_from_abs = false;
  const char *assign_name = nullptr;
  expr_result result{};
  uint64_t dot = 0;
  uint64_t *dotp = nullptr;
  asection *section = nullptr;  // current section; null stands for the absolute one
  lang_output_section_statement_type *os = nullptr;
  data_segment_record segment;
  bool sizeof_headers_used = false;
  expr_link_hooks hooks;
};

expr_node *expr_new_int(script_context &ctx, uint64_t value);
expr_node *expr_new_bigint(script_context &ctx, uint64_t value, const char *digits);
expr_node *expr_new_section_value(script_context &ctx, asection *section, uint64_t value);
expr_node *expr_new_binary(script_context &ctx, int code, expr_node *left, expr_node *right);
expr_node *expr_new_ternary(script_context &ctx, int code, expr_node *condition, expr_node *if_true,
                            expr_node *if_false);
expr_node *expr_new_unary(script_context &ctx, int code, expr_node *operand);
expr_node *expr_new_name(script_context &ctx, int code, const char *name);
expr_node *expr_new_assign(script_context &ctx, const char *name, expr_node *source, bool hidden);
expr_node *expr_new_provide(script_context &ctx, const char *name, expr_node *source, bool hidden);
expr_node *expr_new_defsym_assign(script_context &ctx, const char *name, expr_node *source);
expr_node *expr_new_assert(script_context &ctx, expr_node *condition, const char *message);

// Evaluates into ctx.expr.result; a null tree gives an invalid zero.
void expr_fold(script_context &ctx, const expr_node *tree);
void expr_fold_with_dot(script_context &ctx, const expr_node *tree, lang_output_section_statement_type *os,
                        asection *section, uint64_t *dot);
void expr_fold_no_dot(script_context &ctx, const expr_node *tree, lang_output_section_statement_type *os);
// A constant: the default for a null tree; a non-constant tree reports
// "nonconstant expression for <purpose>" (fatal) unless purpose is null.
uint64_t expr_eval_int(script_context &ctx, const expr_node *tree, lang_output_section_statement_type *os,
                       uint64_t default_value, const char *purpose);
int expr_eval_power(script_context &ctx, const expr_node *tree, lang_output_section_statement_type *os,
                    const char *purpose);
// A fill pattern from the pool; the default for a null tree.
fill_type *expr_eval_fill(script_context &ctx, const expr_node *tree, fill_type *default_fill, const char *purpose);
uint64_t expr_eval_address(script_context &ctx, const expr_node *tree, uint64_t default_value, const char *purpose);

// Map-file printing (to the map file, or standard error without one).
void expr_print(script_context &ctx, const expr_node *tree);
void expr_print_to(script_context &ctx, FILE *stream, const expr_node *tree);
void expr_print_token(FILE *stream, int code, bool infix);
