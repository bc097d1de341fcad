// The Itanium C++ ABI demangler (with its Java form): node tree, tables,
// parser state, printer and the entry points.
#ifndef QUARN_SUPPORT_CPLUS_DEMANGLE_H
#define QUARN_SUPPORT_CPLUS_DEMANGLE_H

#include <cstddef>
#include <cstdint>

#include "support/demangle.h"

enum demangle_node_kind : int32_t {
  DEMANGLE_NODE_NAME = 0,
  DEMANGLE_NODE_QUALIFIED_NAME = 1,
  DEMANGLE_NODE_LOCAL_NAME = 2,
  DEMANGLE_NODE_TYPED_NAME = 3,
  DEMANGLE_NODE_TEMPLATE = 4,
  DEMANGLE_NODE_TEMPLATE_PARAM = 5,
  DEMANGLE_NODE_FUNCTION_PARAM = 6,
  DEMANGLE_NODE_CTOR = 7,
  DEMANGLE_NODE_DTOR = 8,
  DEMANGLE_NODE_VTABLE = 9,
  DEMANGLE_NODE_VTT = 10,
  DEMANGLE_NODE_CONSTRUCTION_VTABLE = 11,
  DEMANGLE_NODE_TYPEINFO = 12,
  DEMANGLE_NODE_TYPEINFO_NAME = 13,
  DEMANGLE_NODE_TYPEINFO_FN = 14,
  DEMANGLE_NODE_THUNK = 15,
  DEMANGLE_NODE_VIRTUAL_THUNK = 16,
  DEMANGLE_NODE_COVARIANT_THUNK = 17,
  DEMANGLE_NODE_JAVA_CLASS = 18,
  DEMANGLE_NODE_GUARD_VARIABLE = 19,
  DEMANGLE_NODE_TLS_INIT = 20,
  DEMANGLE_NODE_TLS_WRAPPER = 21,
  DEMANGLE_NODE_REFERENCE_TEMPORARY = 22,
  DEMANGLE_NODE_HIDDEN_ALIAS = 23,
  DEMANGLE_NODE_STD_ABBREVIATION = 24,
  DEMANGLE_NODE_RESTRICT = 25,
  DEMANGLE_NODE_VOLATILE = 26,
  DEMANGLE_NODE_CONST = 27,
  DEMANGLE_NODE_RESTRICT_THIS = 28,
  DEMANGLE_NODE_VOLATILE_THIS = 29,
  DEMANGLE_NODE_CONST_THIS = 30,
  DEMANGLE_NODE_LVALUE_REF_THIS = 31,
  DEMANGLE_NODE_RVALUE_REF_THIS = 32,
  DEMANGLE_NODE_EXPLICIT_OBJECT = 33,
  DEMANGLE_NODE_VENDOR_QUALIFIER = 34,
  DEMANGLE_NODE_POINTER = 35,
  DEMANGLE_NODE_LVALUE_REFERENCE = 36,
  DEMANGLE_NODE_RVALUE_REFERENCE = 37,
  DEMANGLE_NODE_COMPLEX = 38,
  DEMANGLE_NODE_IMAGINARY = 39,
  DEMANGLE_NODE_BUILTIN_TYPE = 40,
  DEMANGLE_NODE_VENDOR_TYPE = 41,
  DEMANGLE_NODE_FUNCTION_TYPE = 42,
  DEMANGLE_NODE_ARRAY_TYPE = 43,
  DEMANGLE_NODE_MEMBER_POINTER = 44,
  DEMANGLE_NODE_RESERVED = 45,
  DEMANGLE_NODE_VECTOR_TYPE = 46,
  DEMANGLE_NODE_ARG_LIST = 47,
  DEMANGLE_NODE_TEMPLATE_ARG_LIST = 48,
  DEMANGLE_NODE_TEMPLATE_PARAM_OBJECT = 49,
  DEMANGLE_NODE_INIT_LIST = 50,
  DEMANGLE_NODE_OPERATOR = 51,
  DEMANGLE_NODE_EXTENDED_OPERATOR = 52,
  DEMANGLE_NODE_CAST = 53,
  DEMANGLE_NODE_CONVERSION = 54,
  DEMANGLE_NODE_NULLARY = 55,
  DEMANGLE_NODE_UNARY = 56,
  DEMANGLE_NODE_BINARY = 57,
  DEMANGLE_NODE_BINARY_OPERANDS = 58,
  DEMANGLE_NODE_TERNARY = 59,
  DEMANGLE_NODE_TERNARY_FIRST = 60,
  DEMANGLE_NODE_TERNARY_REST = 61,
  DEMANGLE_NODE_LITERAL = 62,
  DEMANGLE_NODE_NEGATIVE_LITERAL = 63,
  DEMANGLE_NODE_VENDOR_EXPR = 64,
  DEMANGLE_NODE_JAVA_RESOURCE = 65,
  DEMANGLE_NODE_COMPOUND_NAME = 66,
  DEMANGLE_NODE_CHARACTER = 67,
  DEMANGLE_NODE_NUMBER = 68,
  DEMANGLE_NODE_DECLTYPE = 69,
  DEMANGLE_NODE_GLOBAL_CONSTRUCTORS = 70,
  DEMANGLE_NODE_GLOBAL_DESTRUCTORS = 71,
  DEMANGLE_NODE_LAMBDA = 72,
  DEMANGLE_NODE_DEFAULT_ARG = 73,
  DEMANGLE_NODE_UNNAMED_TYPE = 74,
  DEMANGLE_NODE_TRANSACTION_CLONE = 75,
  DEMANGLE_NODE_NONTRANSACTION_CLONE = 76,
  DEMANGLE_NODE_PACK_EXPANSION = 77,
  DEMANGLE_NODE_ABI_TAGGED = 78,
  DEMANGLE_NODE_TRANSACTION_SAFE = 79,
  DEMANGLE_NODE_CLONE = 80,
  DEMANGLE_NODE_FRIEND = 81,
  DEMANGLE_NODE_NOEXCEPT = 82,
  DEMANGLE_NODE_THROW_SPEC = 83,
  DEMANGLE_NODE_STRUCTURED_BINDING = 84,
  DEMANGLE_NODE_MODULE_NAME = 85,
  DEMANGLE_NODE_MODULE_PARTITION = 86,
  DEMANGLE_NODE_MODULE_ENTITY = 87,
  DEMANGLE_NODE_MODULE_INIT = 88,
  DEMANGLE_NODE_TEMPLATE_HEAD = 89,
  DEMANGLE_NODE_TYPE_PARM_DECL = 90,
  DEMANGLE_NODE_NONTYPE_PARM_DECL = 91,
  DEMANGLE_NODE_TEMPLATE_PARM_DECL = 92,
  DEMANGLE_NODE_PACK_PARM_DECL = 93,
  DEMANGLE_NODE_CONSTRAINTS = 94,
  DEMANGLE_NODE_EXTENDED_BUILTIN_TYPE = 95,
};

// How a literal of a builtin type prints; void also marks an empty
// parameter list.
enum demangle_print_class : int32_t {
  DEMANGLE_PRINT_DEFAULT = 0,
  DEMANGLE_PRINT_INT = 1,
  DEMANGLE_PRINT_UNSIGNED = 2,
  DEMANGLE_PRINT_LONG = 3,
  DEMANGLE_PRINT_UNSIGNED_LONG = 4,
  DEMANGLE_PRINT_LONG_LONG = 5,
  DEMANGLE_PRINT_UNSIGNED_LONG_LONG = 6,
  DEMANGLE_PRINT_BOOL = 7,
  DEMANGLE_PRINT_FLOAT = 8,
  DEMANGLE_PRINT_VOID = 9,
};

struct demangle_builtin_type_info {
  const char *name;
  int32_t name_length;
  const char *java_name;
  int32_t java_name_length;
  demangle_print_class print;
};

struct demangle_operator_info {
  const char *code;
  const char *name;
  int32_t name_length;
  int32_t operands;
};

struct demangle_std_abbreviation_info {
  char code;
  const char *short_text;
  int32_t short_length;
  const char *full_text;
  int32_t full_length;
  const char *last_name;
  int32_t last_name_length;
};

inline constexpr int DEMANGLE_BUILTIN_TYPE_COUNT = 36;
inline constexpr int DEMANGLE_OPERATOR_COUNT = 73;
inline constexpr int DEMANGLE_STD_ABBREVIATION_COUNT = 7;

extern const demangle_builtin_type_info demangle_builtin_type_table[DEMANGLE_BUILTIN_TYPE_COUNT];
// DEMANGLE_OPERATOR_COUNT rows sorted by code, then a row of nulls.
extern const demangle_operator_info demangle_operator_table[DEMANGLE_OPERATOR_COUNT + 1];
extern const demangle_std_abbreviation_info demangle_std_abbreviation_table[DEMANGLE_STD_ABBREVIATION_COUNT];

// One node of a parsed name.  Texts point into the parsed input and are not
// NUL-terminated.
struct demangle_node {
  demangle_node_kind kind;
  int32_t printing_mark;
  int32_t counting_mark;
  union {
    struct {
      const char *text;
      int32_t length;
    } name;
    struct {
      demangle_node *left;
      demangle_node *right;
    } children;
    const demangle_builtin_type_info *builtin;
    const demangle_operator_info *op;
    int64_t number;
    int32_t character;
    struct {
      int32_t kind;
      demangle_node *name;
    } ctor_dtor;
    struct {
      int32_t operands;
      demangle_node *name;
    } extended_operator;
    struct {
      demangle_node *params;
      int32_t number;
    } lambda;
    struct {
      demangle_node *entity;
      int32_t number;
    } default_arg;
    struct {
      int32_t number;
    } unnamed_type;
    struct {
      const demangle_builtin_type_info *type;
      int16_t number;
      char suffix;
    } extended_builtin;
  } u;
};

// The state of one parse.  The caller provides both arrays.
struct demangle_parser {
  const char *input_start;
  const char *input_end;
  uint32_t options;
  const char *position;
  demangle_node *nodes;
  int32_t nodes_used;
  int32_t nodes_capacity;
  demangle_node **substitutions;
  int32_t substitutions_used;
  int32_t substitutions_capacity;
  demangle_node *last_name;
  int32_t in_expression;
  int32_t in_conversion;
  int32_t unresolved_name_state;
  uint32_t function_type_depth;
  // Nesting of the recursive productions; bounded so that no input can
  // exhaust the stack, whatever the options.
  uint32_t nesting;
  // Productions entered so far, and the most allowed: the trial reading of
  // template arguments in conversions can otherwise take exponential time.
  uint64_t steps;
  uint64_t step_budget;
};

// Deepest nesting of recursive parse productions accepted.
inline constexpr uint32_t DEMANGLE_MAX_PARSE_NESTING = 4096;
// Productions a parse may enter per input character (plus a fixed allowance).
inline constexpr uint64_t DEMANGLE_PARSE_STEPS_PER_CHAR = 64;

void demangle_parser_init(const char *input, uint32_t options, size_t length, demangle_parser *parser);

// Node makers: null when the checks fail or the node array is full.
demangle_node *demangle_make_node(demangle_parser *parser, demangle_node_kind kind, demangle_node *left,
                                  demangle_node *right);
demangle_node *demangle_make_name(demangle_parser *parser, const char *text, int32_t length);

// Productions: each reads at the parser's position and returns a node or null.
demangle_node *demangle_parse_mangled_name(demangle_parser *parser, int top_level);
demangle_node *demangle_parse_encoding(demangle_parser *parser, int top_level);
demangle_node *demangle_parse_name(demangle_parser *parser, int candidate);
demangle_node *demangle_parse_prefix(demangle_parser *parser, int candidate);
demangle_node *demangle_parse_unqualified_name(demangle_parser *parser, demangle_node *scope, demangle_node *module);
demangle_node *demangle_parse_source_name(demangle_parser *parser);
int32_t demangle_parse_number(demangle_parser *parser);
demangle_node *demangle_parse_substitution(demangle_parser *parser, int ctor_prefix);
demangle_node *demangle_parse_operator_name(demangle_parser *parser);
demangle_node *demangle_parse_lambda(demangle_parser *parser);
demangle_node *demangle_parse_unnamed_type(demangle_parser *parser);
demangle_node *demangle_parse_template_parm_decl(demangle_parser *parser);
int demangle_parse_call_offset(demangle_parser *parser, int letter);
int demangle_parse_discriminator(demangle_parser *parser);
demangle_node *demangle_parse_type(demangle_parser *parser);
// Reads a qualifier chain, storing its outermost node in *slot; returns the
// innermost left-child slot for the caller to fill, or null on failure.
demangle_node **demangle_parse_cv_qualifiers(demangle_parser *parser, demangle_node **slot, int member);
demangle_node *demangle_parse_parameter_list(demangle_parser *parser);
demangle_node *demangle_parse_vector_type(demangle_parser *parser);
demangle_node *demangle_parse_template_args(demangle_parser *parser);
demangle_node *demangle_parse_template_arg(demangle_parser *parser);
demangle_node *demangle_parse_literal(demangle_parser *parser);
demangle_node *demangle_parse_expression(demangle_parser *parser);
demangle_node *demangle_parse_expression_list(demangle_parser *parser, char terminator);

// Printing.  Returns 1 on success, 0 on failure; the output function is
// called at least once, also on failure (the text then has no meaning).
int demangle_print_to_callback(uint32_t options, demangle_node *root, demangle_output_fn output, void *opaque);

// A text collected by demangle_append_growable.
struct demangle_growable_string {
  char *text;
  size_t length;
  size_t allocated;
  int32_t allocation_failed;
};

// A demangle_output_fn appending to the demangle_growable_string at `opaque`.
void demangle_append_growable(const char *text, size_t length, void *opaque);

// Entry points.  The callback forms return 1 when the name was demangled and
// printed; the output function is not called when the parse fails.
int demangle_cxx_to_callback(const char *mangled, uint32_t options, demangle_output_fn output, void *opaque);
int demangle_cxx_with_callback(const char *mangled, uint32_t options, demangle_output_fn output, void *opaque);
// A new text that the caller frees with free(), or null.
char *demangle_cxx(const char *mangled, uint32_t options);
// Java form: the option word DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_JAVA |
// DEMANGLE_OPT_RETURN_POSTFIX.
char *demangle_java(const char *mangled);
int demangle_java_with_callback(const char *mangled, demangle_output_fn output, void *opaque);

// 1 when the name is a constructor or destructor; the kind (1 to 5) goes to
// the matching out-parameter, both of which are zeroed first.
int demangle_ctor_dtor_kind(const char *mangled, int *ctor_kind, int *dtor_kind);
int demangle_ctor_kind(const char *mangled);
int demangle_dtor_kind(const char *mangled);

// The parsed tree of a name.  On success the node array goes to *node_array
// and the caller frees it with free() after the last use of the tree (which
// also points into `mangled`); null on failure.
demangle_node *demangle_cxx_components(const char *mangled, uint32_t options, demangle_node **node_array);
// A new text (freed with free()) of the tree printed, or null; *allocated gets
// the buffer size, 1 when an allocation failed, 0 on failure.
char *demangle_print_components(uint32_t options, demangle_node *node, int estimate, size_t *allocated);

// Setters for nodes that the caller owns: 1 on success, 0 (node untouched)
// when the arguments are refused.
int demangle_node_set(demangle_node *node, demangle_node_kind kind, demangle_node *left, demangle_node *right);
int demangle_node_set_name(demangle_node *node, const char *text, int length);
int demangle_node_set_builtin_type(demangle_node *node, const char *type_name);
int demangle_node_set_operator(demangle_node *node, const char *operator_name, int operands);
int demangle_node_set_extended_operator(demangle_node *node, int operands, demangle_node *name);
int demangle_node_set_ctor(demangle_node *node, int kind, demangle_node *name);
int demangle_node_set_dtor(demangle_node *node, int kind, demangle_node *name);

#endif
