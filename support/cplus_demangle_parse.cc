// Parser of the C++ demangler: mangled names, encodings, names, types,
// template arguments, literals and expressions.  Productions return a node
// or null; null fails the whole parse.
#include <climits>
#include <cstring>

#include "support/cplus_demangle.h"

namespace {

using node = demangle_node;
using parser = demangle_parser;

// These are plain ASCII range tests. Unlike the <cctype> functions they do not depend on the
// locale and accept negative char values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// The character `offset` places ahead; NUL at and past the end.
char peek(const parser *p, size_t offset = 0) {
  size_t left = static_cast<size_t>(p->input_end - p->position);
  return offset < left ? p->position[offset] : '\0';
}

// Clamps at the end of the input, so the position never passes input_end and the unsigned
// difference computed here and in peek cannot wrap.
void advance(parser *p, size_t count) {
  size_t left = static_cast<size_t>(p->input_end - p->position);
  p->position += count < left ? count : left;
}

// Consumes `c` when it is next.
bool accept(parser *p, char c) {
  // peek reports the end of input as NUL, so a request for NUL would match there and succeed
  // without consuming anything. Refusing it keeps the rule that true means one character was
  // consumed.
  if (peek(p) != c || c == '\0') return false;
  advance(p, 1);
  return true;
}

// Both accessors return references to the child pointers, so callers can assign through them or
// take their address as the slot where the next node of a chain goes. They are meaningful just for
// kinds that use the children member of the union.
node *&left(node *n) { return n->u.children.left; }
node *&right(node *n) { return n->u.children.right; }

// The first test is a range over the enum, so it depends on the order of the enumerators from
// RESTRICT_THIS to EXPLICIT_OBJECT. A kind inserted between them counts as a function qualifier.
// These nodes wrap the thing they qualify in their left child, which is why callers peel them with
// left().
bool is_function_qualifier(demangle_node_kind kind) {
  return (kind >= DEMANGLE_NODE_RESTRICT_THIS && kind <= DEMANGLE_NODE_EXPLICIT_OBJECT) ||
         kind == DEMANGLE_NODE_TRANSACTION_SAFE || kind == DEMANGLE_NODE_NOEXCEPT ||
         kind == DEMANGLE_NODE_THROW_SPEC;
}

// Keeps the recursion of the productions bounded.
struct nesting_guard {
  parser *p;
  // Records whether this guard raised the counters. The caller must test it and return null when
  // it is false, and the destructor reads it so that a refused guard does not lower a level it
  // never took.
  bool ok;
  explicit nesting_guard(parser *parser_)
      : p(parser_), ok(parser_->nesting < DEMANGLE_MAX_PARSE_NESTING && parser_->steps < parser_->step_budget) {
    if (ok) {
      ++p->nesting;
      // Steps are not given back in the destructor. Nesting limits the depth, while steps limit
      // the total work, including input that is parsed a second time after a rollback.
      ++p->steps;
    }
  }
  ~nesting_guard() {
    if (ok) --p->nesting;
  }
};

// Hands out the next slot of the caller's node array, or null when it is full. Nodes are not freed
// one by one; parse_template_param_type can release a whole tail by resetting nodes_used.
node *new_node(parser *p, demangle_node_kind kind) {
  if (p->nodes_used >= p->nodes_capacity) return nullptr;
  node *n = &p->nodes[p->nodes_used++];
  // A slot can be used again after a rollback, so old contents must be cleared. Zeroing also gives
  // new nodes null children, which the chain-building code relies on.
  std::memset(n, 0, sizeof *n);
  n->kind = kind;
  return n;
}

// Order matters here: a later reference names an entry by its index, so a missing, extra or
// swapped entry makes the references after it resolve to the wrong node. A null node is refused,
// which lets callers pass a result straight in and test once.
bool add_substitution(parser *p, node *n) {
  if (n == nullptr || p->substitutions_used >= p->substitutions_capacity) return false;
  p->substitutions[p->substitutions_used++] = n;
  return true;
}

// The row indexes the builtin table directly and is not checked. For the one-letter types it is
// the letter's distance from 'a'; the rows from 26 up are given as constants by the two-letter
// codes.
node *make_builtin(parser *p, int row) {
  node *n = new_node(p, DEMANGLE_NODE_BUILTIN_TYPE);
  if (n) n->u.builtin = &demangle_builtin_type_table[row];
  return n;
}

node *make_number_node(parser *p, demangle_node_kind kind, int64_t value) {
  node *n = new_node(p, kind);
  if (n) n->u.number = value;
  return n;
}

// The node keeps the pointer to the text and does not copy it, so the text must outlive the tree.
// Callers here pass strings from the abbreviation table.
node *make_std_abbreviation(parser *p, const char *text, int32_t length) {
  node *n = new_node(p, DEMANGLE_NODE_STD_ABBREVIATION);
  if (n) {
    n->u.name.text = text;
    n->u.name.length = length;
  }
  return n;
}

node *make_character(parser *p, int32_t c) {
  node *n = new_node(p, DEMANGLE_NODE_CHARACTER);
  if (n) n->u.character = c;
  return n;
}

// Refuses a null name and a kind outside 1 to 5, so a node of this sort carries a name and a valid
// kind.
node *make_ctor_dtor(parser *p, demangle_node_kind kind, int32_t which, node *name) {
  if (name == nullptr || which < 1 || which > 5) return nullptr;
  node *n = new_node(p, kind);
  if (n) {
    n->u.ctor_dtor.kind = which;
    n->u.ctor_dtor.name = name;
  }
  return n;
}

// Meant for string literals: the node stores the pointer itself, so the text must outlive the
// tree.
node *make_static_name(parser *p, const char *text) {
  return demangle_make_name(p, text, static_cast<int32_t>(std::strlen(text)));
}

// "T_" is 0, "T<digits>_" the digits plus 1; -1 for anything else.
int64_t parse_template_param_index(parser *p) {
  if (!accept(p, 'T')) return -1;
  if (accept(p, '_')) return 0;
  if (!is_digit(peek(p))) return -1;
  int32_t n = demangle_parse_number(p);
  // demangle_parse_number returns a negative value for overflow as well as for a leading 'n'. The
  // upper bound leaves room for the plus 1: "T0_" gives 1 and "T_" gives 0, so the two forms do
  // not collide.
  if (n < 0 || n == INT32_MAX || !accept(p, '_')) return -1;
  return static_cast<int64_t>(n) + 1;
}

node *parse_template_param(parser *p) {
  int64_t index = parse_template_param_index(p);
  if (index < 0) return nullptr;
  return make_number_node(p, DEMANGLE_NODE_TEMPLATE_PARAM, index);
}

// "_" is 0, "<number>_" the number plus 1; -1 when invalid.
int32_t parse_compact_number(parser *p) {
  if (accept(p, '_')) return 0;
  // Without this test "n0_" would pass, because minus zero is not below zero and would be read as
  // index 1.
  if (peek(p) == 'n') return -1;
  int32_t n = demangle_parse_number(p);
  if (n < 0 || n == INT32_MAX || !accept(p, '_')) return -1;
  return n + 1;
}

// ABI tags after a name; the last name is kept as it was before them.
node *parse_abi_tags(parser *p, node *n) {
  if (peek(p) != 'B') return n;
  // Parsing a tag goes through demangle_parse_source_name, which overwrites last_name. A
  // constructor or destructor that follows takes its spelling from last_name, so it must still be
  // the class name and not the tag.
  node *saved_last = p->last_name;
  while (n != nullptr && accept(p, 'B')) {
    node *tag = demangle_parse_source_name(p);
    n = tag ? demangle_make_node(p, DEMANGLE_NODE_ABI_TAGGED, n, tag) : nullptr;
  }
  p->last_name = saved_last;
  return n;
}

// Decides whether an encoding spells out its return type before the parameters. Template functions
// do, plain functions do not, and template constructors, destructors and conversion operators do
// not either. A wrong answer shifts the parameter list by one type.
bool has_return_type(node *n) {
  // Looks through the wrappers first: a local name is judged by its entity on the right, a
  // qualified function by what its qualifier wraps on the left.
  while (n != nullptr) {
    if (n->kind == DEMANGLE_NODE_LOCAL_NAME)
      n = right(n);
    else if (is_function_qualifier(n->kind))
      n = left(n);
    else
      break;
  }
  if (n == nullptr || n->kind != DEMANGLE_NODE_TEMPLATE) return false;
  // The template node's left child is the name without arguments. Following the right children of
  // scopes reaches the last component, so for A::B<int> the test is made on B.
  node *name = left(n);
  while (name != nullptr &&
         (name->kind == DEMANGLE_NODE_QUALIFIED_NAME || name->kind == DEMANGLE_NODE_LOCAL_NAME))
    name = right(name);
  if (name == nullptr) return true;
  return !(name->kind == DEMANGLE_NODE_CTOR || name->kind == DEMANGLE_NODE_DTOR ||
           name->kind == DEMANGLE_NODE_CONVERSION);
}

// Consumes one suffix and wraps the encoding in a clone node, dot included. In ".constprop.0" the
// first loop takes "constprop" and the second takes ".0", so both form one suffix;
// ".isra.0.part.1" needs two calls and gives two nested clone nodes.
node *parse_clone_suffix(parser *p, node *encoding) {
  const char *start = p->position;
  advance(p, 1);
  while (is_lower(peek(p)) || is_digit(peek(p)) || peek(p) == '_') advance(p, 1);
  while (peek(p) == '.' && is_digit(peek(p, 1))) {
    advance(p, 1);
    while (is_digit(peek(p))) advance(p, 1);
  }
  // Tested after the suffix has been consumed, so the caller's loop moves forward and ends even
  // when the encoding failed.
  if (encoding == nullptr) return nullptr;
  node *suffix = demangle_make_name(p, start, static_cast<int32_t>(p->position - start));
  return suffix ? demangle_make_node(p, DEMANGLE_NODE_CLONE, encoding, suffix) : nullptr;
}

// The module names "W[P]<source-name>" in front of an unqualified name.
bool parse_module_names(parser *p, node **module) {
  while (accept(p, 'W')) {
    demangle_node_kind kind = accept(p, 'P') ? DEMANGLE_NODE_MODULE_PARTITION : DEMANGLE_NODE_MODULE_NAME;
    node *name = demangle_parse_source_name(p);
    if (name == nullptr) return false;
    *module = demangle_make_node(p, kind, *module, name);
    // Each module prefix becomes its own substitution: "W1aW1b" adds a, then a.b, with the earlier
    // node as the left child of the later one. add_substitution also catches a node that could not
    // be made.
    if (!add_substitution(p, *module)) return false;
  }
  return true;
}

// Reads a length, an underscore and that many characters less one, in which '$' starts a
// two-character escape. For "6_a$Sbc" five characters remain: "a" leaves 4, "$S" becomes '/' and
// leaves 2, "bc" leaves 0, so the name is a/bc.
node *parse_java_resource(parser *p) {
  int32_t count = demangle_parse_number(p);
  if (count <= 1 || !accept(p, '_')) return nullptr;
  // The count includes the underscore just consumed, which is also why a count of 1 or less is
  // refused above.
  int32_t remaining = count - 1;
  node *result = nullptr;
  while (remaining > 0) {
    node *part;
    if (peek(p) == '\0') return nullptr;
    if (peek(p) == '$') {
      // An escape takes two characters of the counted length, so one that would straddle its end
      // is malformed.
      if (remaining < 2) return nullptr;
      char c = peek(p, 1);
      int32_t ch = c == 'S' ? '/' : c == '_' ? '.' : c == '$' ? '$' : 0;
      if (ch == 0) return nullptr;
      advance(p, 2);
      remaining -= 2;
      part = make_character(p, ch);
    } else {
      const char *start = p->position;
      while (remaining > 0 && peek(p) != '\0' && peek(p) != '$') {
        advance(p, 1);
        --remaining;
      }
      if (remaining > 0 && peek(p) == '\0') return nullptr;
      part = demangle_make_name(p, start, static_cast<int32_t>(p->position - start));
    }
    if (part == nullptr) return nullptr;
    // Parts are joined to the left: the compound built so far is the left child and the new part
    // is the right one. A single part is returned without a compound node.
    result = result ? demangle_make_node(p, DEMANGLE_NODE_COMPOUND_NAME, result, part) : part;
    if (result == nullptr) return nullptr;
  }
  return result;
}

// Handles the encodings that start with 'T' or 'G', which stand for generated objects such as
// vtables, thunks and guard variables. The second letter picks the node kind and decides whether a
// type, a name or a whole encoding follows.
node *parse_special_name(parser *p) {
  char c1 = peek(p), c2 = peek(p, 1);
  if (c2 == '\0') return nullptr;
  advance(p, 2);
  // Wraps a single child and passes a failed child on as null, so the cases below can hand over a
  // parse result without testing it.
  auto one = [p](demangle_node_kind kind, node *child) {
    return child ? demangle_make_node(p, kind, child, nullptr) : nullptr;
  };
  if (c1 == 'T') {
    switch (c2) {
      case 'V': return one(DEMANGLE_NODE_VTABLE, demangle_parse_type(p));
      case 'T': return one(DEMANGLE_NODE_VTT, demangle_parse_type(p));
      case 'I': return one(DEMANGLE_NODE_TYPEINFO, demangle_parse_type(p));
      case 'S': return one(DEMANGLE_NODE_TYPEINFO_NAME, demangle_parse_type(p));
      case 'F': return one(DEMANGLE_NODE_TYPEINFO_FN, demangle_parse_type(p));
      case 'J': return one(DEMANGLE_NODE_JAVA_CLASS, demangle_parse_type(p));
      case 'H': return one(DEMANGLE_NODE_TLS_INIT, demangle_parse_name(p, 0));
      case 'W': return one(DEMANGLE_NODE_TLS_WRAPPER, demangle_parse_name(p, 0));
      case 'A': return one(DEMANGLE_NODE_TEMPLATE_PARAM_OBJECT, demangle_parse_template_arg(p));
      case 'h':
        if (!demangle_parse_call_offset(p, 'h')) return nullptr;
        return one(DEMANGLE_NODE_THUNK, demangle_parse_encoding(p, 0));
      case 'v':
        if (!demangle_parse_call_offset(p, 'v')) return nullptr;
        return one(DEMANGLE_NODE_VIRTUAL_THUNK, demangle_parse_encoding(p, 0));
      case 'c':
        // A covariant thunk has two call offsets, one for the this pointer and one for the result.
        // Passing 0 makes demangle_parse_call_offset read the 'h' or 'v' from the input for each
        // of them.
        if (!demangle_parse_call_offset(p, 0) || !demangle_parse_call_offset(p, 0)) return nullptr;
        return one(DEMANGLE_NODE_COVARIANT_THUNK, demangle_parse_encoding(p, 0));
      case 'C': {
        node *derived = demangle_parse_type(p);
        if (derived == nullptr) return nullptr;
        int32_t offset = demangle_parse_number(p);
        if (offset < 0 || !accept(p, '_')) return nullptr;
        node *base = demangle_parse_type(p);
        if (base == nullptr) return nullptr;
        // The children are stored in the opposite order to the input: the derived type is written
        // first but goes to the right, the base type to the left.
        return demangle_make_node(p, DEMANGLE_NODE_CONSTRUCTION_VTABLE, base, derived);
      }
      default: return nullptr;
    }
  }
  if (c1 != 'G') return nullptr;
  switch (c2) {
    case 'V': return one(DEMANGLE_NODE_GUARD_VARIABLE, demangle_parse_name(p, 0));
    case 'R': {
      node *name = demangle_parse_name(p, 0);
      if (name == nullptr) return nullptr;
      node *number = make_number_node(p, DEMANGLE_NODE_NUMBER, demangle_parse_number(p));
      if (number == nullptr) return nullptr;
      return demangle_make_node(p, DEMANGLE_NODE_REFERENCE_TEMPORARY, name, number);
    }
    case 'A': return one(DEMANGLE_NODE_HIDDEN_ALIAS, demangle_parse_encoding(p, 0));
    case 'T': {
      char kind = peek(p);
      if (kind == '\0') return nullptr;
      advance(p, 1);
      return one(kind == 'n' ? DEMANGLE_NODE_NONTRANSACTION_CLONE : DEMANGLE_NODE_TRANSACTION_CLONE,
                 demangle_parse_encoding(p, 0));
    }
    case 'r': return one(DEMANGLE_NODE_JAVA_RESOURCE, parse_java_resource(p));
    case 'I': {
      // At least one module name is required. parse_module_names accepts zero names and would
      // leave the module null.
      if (peek(p) != 'W') return nullptr;
      node *module = nullptr;
      if (!parse_module_names(p, &module)) return nullptr;
      return one(DEMANGLE_NODE_MODULE_INIT, module);
    }
    default: return nullptr;
  }
}

// A constructor or destructor carries no name of its own in the input, just a code, so its name is
// last_name, set by the most recent source name or standard abbreviation. Without one, as at the
// very start of a symbol, the parse fails.
node *parse_ctor_dtor_name(parser *p) {
  if (p->last_name == nullptr) return nullptr;
  char c1 = peek(p), c2 = peek(p, 1);
  if (c1 == 'C') {
    bool inheriting = c2 == 'I';
    char digit = inheriting ? peek(p, 2) : c2;
    if (digit < '1' || digit > '5') return nullptr;
    advance(p, inheriting ? 3 : 2);
    // The inherited constructor's base type is parsed so that its characters are consumed and its
    // substitutions are entered, but the node is not kept.
    if (inheriting && demangle_parse_type(p) == nullptr) return nullptr;
    return make_ctor_dtor(p, DEMANGLE_NODE_CTOR, digit - '0', p->last_name);
  }
  int32_t kind;
  // Destructor codes start at 0 and have no 3, while the stored kinds run from 1 to 5. Codes 0, 1
  // and 2 therefore move up by one, and 4 and 5 stay as they are.
  switch (c2) {
    case '0': kind = 1; break;
    case '1': kind = 2; break;
    case '2': kind = 3; break;
    case '4': kind = 4; break;
    case '5': kind = 5; break;
    default: return nullptr;
  }
  advance(p, 2);
  return make_ctor_dtor(p, DEMANGLE_NODE_DTOR, kind, p->last_name);
}

// The names are chained through the right child until 'E'. At least one is required, since the
// loop parses a name before it looks for the terminator.
node *parse_structured_binding(parser *p) {
  advance(p, 2);
  node *first = nullptr;
  // The slot points at the link to be filled next: first the local head, then the right child of
  // the last node. This appends in input order without a special case for the first element, and
  // the other list builders use the same scheme.
  node **slot = &first;
  do {
    node *name = demangle_parse_source_name(p);
    if (name == nullptr) return nullptr;
    *slot = demangle_make_node(p, DEMANGLE_NODE_STRUCTURED_BINDING, name, nullptr);
    if (*slot == nullptr) return nullptr;
    slot = &right(*slot);
  } while (!accept(p, 'E'));
  return first;
}

// Template parameter declarations of a lambda or a template template
// parameter.  Returns the chain (null when there is none); *malformed is set
// when one is broken.
node *parse_template_parm_decls(parser *p, bool *malformed) {
  node *first = nullptr;
  node **slot = &first;
  while (peek(p) == 'T') {
    char c = peek(p, 1);
    // A 'T' followed by something else is not a declaration but a template parameter such as "T_",
    // which starts the lambda's parameter types. The loop must leave it unread.
    if (c != 'y' && c != 'n' && c != 't' && c != 'p') break;
    node *decl = demangle_parse_template_parm_decl(p);
    if (decl == nullptr) {
      *malformed = true;
      return nullptr;
    }
    *slot = decl;
    slot = &right(decl);
  }
  return first;
}

// Parses "N...E". Qualifiers come first in the input but apply to the finished name, so their
// chain is built with an open end, the prefix is stored there, and a reference qualifier or
// explicit-object marker is wrapped around the whole.
node *parse_nested_name(parser *p) {
  advance(p, 1);
  node *outer = nullptr;
  node *chain = nullptr;
  node **slot = &chain;
  if (accept(p, 'H')) {
    outer = demangle_make_node(p, DEMANGLE_NODE_EXPLICIT_OBJECT, nullptr, nullptr);
    if (outer == nullptr) return nullptr;
  } else {
    // Member mode gives the THIS variants of const, volatile and restrict: in "NK1A1fEv" the K
    // describes the member function f and not a type.
    slot = demangle_parse_cv_qualifiers(p, &chain, 1);
    if (slot == nullptr) return nullptr;
    if (peek(p) == 'R' || peek(p) == 'O') {
      demangle_node_kind kind = peek(p) == 'R' ? DEMANGLE_NODE_LVALUE_REF_THIS : DEMANGLE_NODE_RVALUE_REF_THIS;
      advance(p, 1);
      // Created with an empty left child because the name it wraps has not been parsed yet. It is
      // filled in once the prefix is complete.
      outer = demangle_make_node(p, kind, nullptr, nullptr);
      if (outer == nullptr) return nullptr;
    }
  }
  node *prefix = demangle_parse_prefix(p, 1);
  if (prefix == nullptr) return nullptr;
  *slot = prefix;
  node *result = chain;
  if (outer != nullptr) {
    left(outer) = result;
    result = outer;
  }
  if (!accept(p, 'E')) return nullptr;
  return result;
}

// Parses "Z<encoding>E<entity>", something declared inside a function. The entity is a string
// literal for 's', otherwise a name, which 'd' places in the scope of a default argument.
node *parse_local_name(parser *p) {
  advance(p, 1);
  node *encoding = demangle_parse_encoding(p, 0);
  if (encoding == nullptr || !accept(p, 'E')) return nullptr;
  node *entity;
  if (accept(p, 's')) {
    if (!demangle_parse_discriminator(p)) return nullptr;
    entity = make_static_name(p, "string literal");
  } else {
    // Stays at -1 when there is no 'd'. parse_compact_number yields 0 for "_", so 0 is a real
    // index and cannot serve as the mark for absence.
    int32_t number = -1;
    if (accept(p, 'd')) {
      number = parse_compact_number(p);
      if (number < 0) return nullptr;
    }
    entity = demangle_parse_name(p, 0);
    // Lambdas and unnamed types carry their own number, read by their productions, so no
    // discriminator is looked for after them.
    if (entity != nullptr && entity->kind != DEMANGLE_NODE_LAMBDA && entity->kind != DEMANGLE_NODE_UNNAMED_TYPE &&
        !demangle_parse_discriminator(p))
      return nullptr;
    if (entity != nullptr && number >= 0) {
      node *scope = new_node(p, DEMANGLE_NODE_DEFAULT_ARG);
      if (scope == nullptr) return nullptr;
      scope->u.default_arg.entity = entity;
      scope->u.default_arg.number = number;
      entity = scope;
    }
  }
  if (entity == nullptr) return nullptr;
  // Clears the return type of the enclosing function, so that a printer does not put it in front
  // of the local entity. The function type node stays, with its parameters.
  if (encoding->kind == DEMANGLE_NODE_TYPED_NAME && right(encoding) != nullptr &&
      right(encoding)->kind == DEMANGLE_NODE_FUNCTION_TYPE)
    left(right(encoding)) = nullptr;
  return demangle_make_node(p, DEMANGLE_NODE_LOCAL_NAME, encoding, entity);
}

node *parse_decltype(parser *p) {
  advance(p, 2);
  node *expression = demangle_parse_expression(p);
  if (expression == nullptr || !accept(p, 'E')) return nullptr;
  return demangle_make_node(p, DEMANGLE_NODE_DECLTYPE, expression, nullptr);
}

// Parses "F...E". The depth counter is separate from the nesting guard and can be switched off by
// option, while the guard in the productions that call this still applies. The local struct lowers
// the counter on each return that comes after it was raised.
node *parse_function_type(parser *p) {
  bool limited = (p->options & DEMANGLE_OPT_NO_RECURSION_LIMIT) == 0;
  if (limited) {
    if (p->function_type_depth > 2048) return nullptr;
    ++p->function_type_depth;
  }
  struct depth_restore {
    parser *p;
    bool limited;
    ~depth_restore() {
      if (limited) --p->function_type_depth;
    }
  } restore{p, limited};
  if (!accept(p, 'F')) return nullptr;
  // The "Y" and "J" marks are consumed if present and leave no trace in the tree.
  accept(p, 'Y');
  accept(p, 'J');
  node *return_type = demangle_parse_type(p);
  if (return_type == nullptr) return nullptr;
  node *params = demangle_parse_parameter_list(p);
  if (params == nullptr) return nullptr;
  node *result = demangle_make_node(p, DEMANGLE_NODE_FUNCTION_TYPE, return_type, params);
  if (result == nullptr) return nullptr;
  // The reference qualifier sits between the parameters and the closing 'E'.
  // demangle_parse_parameter_list stops before an 'R' or 'O' followed by 'E', which would
  // otherwise be taken for a reference type.
  if (accept(p, 'R'))
    result = demangle_make_node(p, DEMANGLE_NODE_LVALUE_REF_THIS, result, nullptr);
  else if (accept(p, 'O'))
    result = demangle_make_node(p, DEMANGLE_NODE_RVALUE_REF_THIS, result, nullptr);
  if (result == nullptr || !accept(p, 'E')) return nullptr;
  return result;
}

// Parses "A<dimension>_<element>". A numeric dimension is kept as text, so its size is not limited
// by an integer type. An empty one, as in "A_i", leaves the left child null, which
// demangle_make_node allows for arrays.
node *parse_array_type(parser *p) {
  advance(p, 1);
  node *dimension = nullptr;
  if (peek(p) == '_') {
  } else if (is_digit(peek(p))) {
    const char *start = p->position;
    while (is_digit(peek(p))) advance(p, 1);
    dimension = demangle_make_name(p, start, static_cast<int32_t>(p->position - start));
    if (dimension == nullptr) return nullptr;
  } else {
    dimension = demangle_parse_expression(p);
    if (dimension == nullptr) return nullptr;
  }
  if (!accept(p, '_')) return nullptr;
  node *element = demangle_parse_type(p);
  if (element == nullptr) return nullptr;
  return demangle_make_node(p, DEMANGLE_NODE_ARRAY_TYPE, dimension, element);
}

// A template parameter used as a type, maybe applied to template arguments.
node *parse_template_param_type(parser *p) {
  node *param = parse_template_param(p);
  if (param == nullptr || peek(p) != 'I') return param;
  if (!p->in_conversion) {
    // The bare parameter needs its own substitution entry before those of its arguments. The
    // applied template is added afterwards by parse_type_body.
    if (!add_substitution(p, param)) return nullptr;
    node *args = demangle_parse_template_args(p);
    return args ? demangle_make_node(p, DEMANGLE_NODE_TEMPLATE, param, args) : nullptr;
  }
  // In a conversion operator the arguments may belong to the operator's own
  // template instead: keep them only when another argument list follows.
  const char *saved_position = p->position;
  // The attempt below may have to be undone, so the position and both table sizes are saved. The
  // step counter is left out on purpose of the bound: repeated attempts still use up the budget.
  int32_t saved_nodes = p->nodes_used;
  int32_t saved_substitutions = p->substitutions_used;
  node *args = demangle_parse_template_args(p);
  // For "cvT_IiEIcE" the first list belongs to T_ and the second to the operator. For "cvT_IiE"
  // there is one list, it belongs to the operator, and the parse goes back to just after "T_".
  if (args != nullptr && peek(p) == 'I') {
    if (!add_substitution(p, param)) return nullptr;
    return demangle_make_node(p, DEMANGLE_NODE_TEMPLATE, param, args);
  }
  // All three are restored together. Entries left in the substitution table would shift later
  // indexes, because the same arguments are parsed again by the operator's own template.
  p->position = saved_position;
  p->nodes_used = saved_nodes;
  p->substitutions_used = saved_substitutions;
  return param;
}

// Called after "DF". A 'b' suffix is accepted with width 16 only and selects a fixed builtin row;
// '_' and 'x' keep the width and suffix in a node of their own, so "DF32x" stores 32 and 'x'.
node *parse_extended_float(parser *p) {
  int32_t n = demangle_parse_number(p);
  if (accept(p, 'b')) return n == 16 ? make_builtin(p, 35) : nullptr;
  char suffix;
  if (accept(p, '_'))
    suffix = 0;
  else if (accept(p, 'x'))
    suffix = 'x';
  else
    return nullptr;
  // The width is kept in 16 bits; anything wider cannot be a real type.
  if (n < 0 || n > INT16_MAX) return nullptr;
  node *result = new_node(p, DEMANGLE_NODE_EXTENDED_BUILTIN_TYPE);
  if (result) {
    result->u.extended_builtin.type = &demangle_builtin_type_table[34];
    result->u.extended_builtin.number = static_cast<int16_t>(n);
    result->u.extended_builtin.suffix = suffix;
  }
  return result;
}

// Besides the letters r, V and K this covers the two-letter function qualifiers. Another 'D' pair,
// such as "Dv" or "DT", starts a type and must not be consumed as a qualifier.
bool is_cv_start(const parser *p) {
  char c = peek(p);
  if (c == 'r' || c == 'V' || c == 'K') return true;
  if (c != 'D') return false;
  char d = peek(p, 1);
  return d == 'x' || d == 'o' || d == 'O' || d == 'w';
}

// Parses one type. Compound types are entered in the substitution table after their parts, so
// inner types get lower indexes: "PKi" enters const int first and the pointer second. Builtin
// types return early and are not entered.
node *parse_type_body(parser *p) {
  if (is_cv_start(p)) {
    node *result = nullptr;
    // The qualifier chain is returned with an open end, into which the qualified type goes. A
    // function type is parsed directly instead of through demangle_parse_type, which would also
    // enter the unqualified function type as a substitution.
    node **slot = demangle_parse_cv_qualifiers(p, &result, 0);
    if (slot == nullptr) return nullptr;
    *slot = peek(p) == 'F' ? parse_function_type(p) : demangle_parse_type(p);
    if (*slot == nullptr) return nullptr;
    // The reference qualifier comes back wrapped around the bare function type. It is moved
    // outside the cv chain, so "KFvvRE" changes from const(ref(function)) to ref(const(function)),
    // the same nesting that parse_nested_name builds.
    if ((*slot)->kind == DEMANGLE_NODE_LVALUE_REF_THIS || (*slot)->kind == DEMANGLE_NODE_RVALUE_REF_THIS) {
      node *ref = *slot;
      *slot = left(ref);
      left(ref) = result;
      result = ref;
    }
    // One entry covers the entire run of qualifiers: "VKi" adds const volatile int once and no
    // entry for const int alone.
    return add_substitution(p, result) ? result : nullptr;
  }
  char c = peek(p);
  node *result;
  switch (c) {
    case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': case 'h': case 'i': case 'j':
    case 'l': case 'm': case 'n': case 'o': case 's': case 't': case 'v': case 'w': case 'x': case 'y':
    case 'z':
      advance(p, 1);
      return make_builtin(p, c - 'a');
    case 'u': {
      advance(p, 1);
      node *name = demangle_parse_source_name(p);
      result = name ? demangle_make_node(p, DEMANGLE_NODE_VENDOR_TYPE, name, nullptr) : nullptr;
      break;
    }
    case 'F': result = parse_function_type(p); break;
    case 'A': result = parse_array_type(p); break;
    case 'M': {
      advance(p, 1);
      // The class comes first and the member type second, for example "M1AFvvE" for a pointer to a
      // member function of A.
      node *cls = demangle_parse_type(p);
      if (cls == nullptr) return nullptr;
      node *member = demangle_parse_type(p);
      result = member ? demangle_make_node(p, DEMANGLE_NODE_MEMBER_POINTER, cls, member) : nullptr;
      break;
    }
    case 'T': result = parse_template_param_type(p); break;
    case 'O': case 'P': case 'R': case 'C': case 'G': {
      demangle_node_kind kind = c == 'O'   ? DEMANGLE_NODE_RVALUE_REFERENCE
                                : c == 'P' ? DEMANGLE_NODE_POINTER
                                : c == 'R' ? DEMANGLE_NODE_LVALUE_REFERENCE
                                : c == 'C' ? DEMANGLE_NODE_COMPLEX
                                           : DEMANGLE_NODE_IMAGINARY;
      advance(p, 1);
      node *inner = demangle_parse_type(p);
      result = inner ? demangle_make_node(p, kind, inner, nullptr) : nullptr;
      break;
    }
    case 'U': {
      advance(p, 1);
      node *qualifier = demangle_parse_source_name(p);
      if (qualifier != nullptr && peek(p) == 'I') {
        node *args = demangle_parse_template_args(p);
        qualifier = args ? demangle_make_node(p, DEMANGLE_NODE_TEMPLATE, qualifier, args) : nullptr;
      }
      if (qualifier == nullptr) return nullptr;
      node *inner = demangle_parse_type(p);
      result = inner ? demangle_make_node(p, DEMANGLE_NODE_VENDOR_QUALIFIER, inner, qualifier) : nullptr;
      break;
    }
    case 'D': {
      char d = peek(p, 1);
      switch (d) {
        case 'T': case 't': result = parse_decltype(p); break;
        case 'p': {
          advance(p, 2);
          node *pattern = demangle_parse_type(p);
          result = pattern ? demangle_make_node(p, DEMANGLE_NODE_PACK_EXPANSION, pattern, nullptr) : nullptr;
          break;
        }
        case 'a': advance(p, 2); return make_static_name(p, "auto");
        case 'c': advance(p, 2); return make_static_name(p, "decltype(auto)");
        case 'f': advance(p, 2); return make_builtin(p, 26);
        case 'd': advance(p, 2); return make_builtin(p, 27);
        case 'e': advance(p, 2); return make_builtin(p, 28);
        case 'h': advance(p, 2); return make_builtin(p, 29);
        case 'u': advance(p, 2); return make_builtin(p, 30);
        case 's': advance(p, 2); return make_builtin(p, 31);
        case 'i': advance(p, 2); return make_builtin(p, 32);
        case 'n': advance(p, 2); return make_builtin(p, 33);
        case 'F': advance(p, 2); return parse_extended_float(p);
        case 'v': advance(p, 2); result = demangle_parse_vector_type(p); break;
        default: return nullptr;
      }
      break;
    }
    // Class and enum names, and substitutions, end up here. demangle_parse_name is asked to enter
    // new names itself, because a plain substitution must not be entered twice, so this path skips
    // the common step below.
    default: return demangle_parse_name(p, 1);
  }
  if (result == nullptr || !add_substitution(p, result)) return nullptr;
  return result;
}

// Parses a scoped name after "sr". The scope can be read in two ways; the state field decides
// which one is tried, and -1 records that the prefix reading was used. With state 0 the scope is
// read as a type.
node *parse_unresolved_name(parser *p) {
  advance(p, 2);
  char c = peek(p);
  node *scope;
  if (p->unresolved_name_state != 0 && (is_digit(c) || is_lower(c) || c == 'C' || c == 'L' || c == 'U')) {
    p->unresolved_name_state = -1;
    // Runs with candidate 0, so the scope's components are not entered as substitutions on this
    // path.
    scope = demangle_parse_prefix(p, 0);
    accept(p, 'E');
  } else {
    scope = demangle_parse_type(p);
  }
  if (scope == nullptr) return nullptr;
  node *name = demangle_parse_unqualified_name(p, scope, nullptr);
  if (name != nullptr && peek(p) == 'I') {
    node *args = demangle_parse_template_args(p);
    name = args ? demangle_make_node(p, DEMANGLE_NODE_TEMPLATE, name, args) : nullptr;
  }
  return name;
}

// Index 0 stands for the 'T' form, so the numbered parameters start at 1: "fp_" is 1, "fp0_" is 2
// and "fp1_" is 3.
node *parse_function_param(parser *p) {
  advance(p, 2);
  int64_t index;
  if (accept(p, 'T')) {
    index = 0;
  } else if (accept(p, '_')) {
    index = 1;
  } else {
    if (!is_digit(peek(p))) return nullptr;
    int32_t n = demangle_parse_number(p);
    // The bound keeps the number plus 2 within 32 bits: the largest value accepted is 2147483645,
    // which gives 2147483647.
    if (n < 0 || n >= 2147483646 || !accept(p, '_')) return nullptr;
    index = static_cast<int64_t>(n) + 2;
  }
  return make_number_node(p, DEMANGLE_NODE_FUNCTION_PARAM, index);
}

// Compares two characters only, so the code passed in must have two. The kind is tested first
// because u.op is valid for table operators alone.
bool code_is(const node *op, const char *code) {
  return op->kind == DEMANGLE_NODE_OPERATOR && op->u.op->code[0] == code[0] && op->u.op->code[1] == code[1];
}

// Template arguments after the opening letter, up to and including "E".
node *parse_template_args_body(parser *p) {
  nesting_guard guard(p);
  if (!guard.ok) return nullptr;
  if (accept(p, 'E')) return demangle_make_node(p, DEMANGLE_NODE_TEMPLATE_ARG_LIST, nullptr, nullptr);
  // Names inside the arguments overwrite last_name. In "N1AI1BEC1E" the constructor belongs to A,
  // so the value from before the list is put back once it is complete.
  node *saved_last = p->last_name;
  node *list = nullptr;
  node **slot = &list;
  while (peek(p) != 'E' && peek(p) != 'Q') {
    node *arg = demangle_parse_template_arg(p);
    if (arg == nullptr) return nullptr;
    *slot = demangle_make_node(p, DEMANGLE_NODE_TEMPLATE_ARG_LIST, arg, nullptr);
    if (*slot == nullptr) return nullptr;
    slot = &right(*slot);
  }
  if (accept(p, 'Q')) {
    node *constraint = demangle_parse_expression(p);
    if (constraint == nullptr) return nullptr;
    // The constraint node needs a left child, so a 'Q' directly after the opening letter, with no
    // arguments before it, fails here.
    list = demangle_make_node(p, DEMANGLE_NODE_CONSTRAINTS, list, constraint);
    if (list == nullptr) return nullptr;
  }
  if (!accept(p, 'E')) return nullptr;
  p->last_name = saved_last;
  return list;
}

// Parses the rest of a new expression: placement arguments up to '_', the type, then 'E' for no
// initializer, "pi" with a parenthesized list, or a braced "il" list. The result is a ternary of
// placement, type and initializer.
node *parse_new_expression(parser *p, node *op) {
  node *placement = demangle_parse_expression_list(p, '_');
  if (placement == nullptr) return nullptr;
  node *type = demangle_parse_type(p);
  if (type == nullptr) return nullptr;
  node *init;
  if (accept(p, 'E')) {
    // Null is allowed here, because a TERNARY_REST node requires just its left child. The error
    // paths below return directly, so a failed initializer is not mistaken for an absent one.
    init = nullptr;
  } else if (peek(p) == 'p' && peek(p, 1) == 'i') {
    advance(p, 2);
    init = demangle_parse_expression_list(p, 'E');
    if (init == nullptr) return nullptr;
  } else if (peek(p) == 'i' && peek(p, 1) == 'l') {
    // The "il" is left in the input, since parse_expression_body consumes it and builds the list
    // node.
    init = demangle_parse_expression(p);
    if (init == nullptr) return nullptr;
  } else {
    return nullptr;
  }
  node *rest = demangle_make_node(p, DEMANGLE_NODE_TERNARY_REST, type, init);
  node *first = rest ? demangle_make_node(p, DEMANGLE_NODE_TERNARY_FIRST, placement, rest) : nullptr;
  return first ? demangle_make_node(p, DEMANGLE_NODE_TERNARY, op, first) : nullptr;
}

// Reads the operator first and lets its operand count choose the shape of the rest. For example
// "plT_Li1E" reads the operator "pl", then T_ and the literal 1, and becomes a binary node over a
// pair of operands.
node *parse_operator_expression(parser *p) {
  node *op = demangle_parse_operator_name(p);
  if (op == nullptr) return nullptr;
  int32_t operands;
  if (op->kind == DEMANGLE_NODE_OPERATOR) {
    // This operator takes a type, which the general one-operand case would try to read as an
    // expression.
    if (code_is(op, "st")) {
      node *type = demangle_parse_type(p);
      return type ? demangle_make_node(p, DEMANGLE_NODE_UNARY, op, type) : nullptr;
    }
    operands = op->u.op->operands;
  } else if (op->kind == DEMANGLE_NODE_EXTENDED_OPERATOR) {
    operands = op->u.extended_operator.operands;
  } else if (op->kind == DEMANGLE_NODE_CAST) {
    operands = 1;
  } else {
    return nullptr;
  }
  bool table = op->kind == DEMANGLE_NODE_OPERATOR;
  switch (operands) {
    case 0: return demangle_make_node(p, DEMANGLE_NODE_NULLARY, op, nullptr);
    case 1: {
      bool postfix = false;
      // Increment and decrement have the same code in prefix and postfix form. An underscore after
      // the code marks the prefix one, so "pp_T_" is ++T and "ppT_" is T++.
      if (table && (code_is(op, "pp") || code_is(op, "mm"))) postfix = !accept(p, '_');
      node *operand;
      if (op->kind == DEMANGLE_NODE_CAST && peek(p) == '_') {
        // A cast followed by '_' takes a list of expressions closed by 'E', instead of a single
        // one.
        advance(p, 1);
        operand = demangle_parse_expression_list(p, 'E');
      } else if (table && code_is(op, "sP")) {
        operand = parse_template_args_body(p);
      } else {
        operand = demangle_parse_expression(p);
      }
      if (operand == nullptr) return nullptr;
      // Postfix is encoded in the tree by storing the operand twice in a pair node under the unary
      // node. Code that walks the tree must recognize this and must not treat it as two operands.
      if (postfix) operand = demangle_make_node(p, DEMANGLE_NODE_BINARY_OPERANDS, operand, operand);
      return operand ? demangle_make_node(p, DEMANGLE_NODE_UNARY, op, operand) : nullptr;
    }
    case 2: {
      // Vendor operators have no table row, so they are supported here with zero or one operand
      // only.
      if (!table) return nullptr;
      const char *code = op->u.op->code;
      node *lhs;
      // The left operand depends on the operator: the named casts take a type, the designated
      // initializer "di" a member name, and fold expressions the operator they fold over.
      if (code_is(op, "cc") || code_is(op, "dc") || code_is(op, "rc") || code_is(op, "sc"))
        lhs = demangle_parse_type(p);
      else if (code_is(op, "di"))
        lhs = demangle_parse_unqualified_name(p, nullptr, nullptr);
      else if (code[0] == 'f')
        lhs = demangle_parse_operator_name(p);
      else
        lhs = demangle_parse_expression(p);
      if (lhs == nullptr) return nullptr;
      node *rhs;
      if (code_is(op, "cl")) {
        rhs = demangle_parse_expression_list(p, 'E');
      } else if (code_is(op, "dt") || code_is(op, "pt")) {
        // The right side of a member access is normally a bare name, maybe with template
        // arguments. A scoped one starts with "sr" or "gs" and has to go through the expression
        // parser.
        if ((peek(p) == 's' && peek(p, 1) == 'r') || (peek(p) == 'g' && peek(p, 1) == 's')) {
          rhs = demangle_parse_expression(p);
        } else {
          rhs = demangle_parse_unqualified_name(p, nullptr, nullptr);
          if (rhs != nullptr && peek(p) == 'I') {
            node *args = demangle_parse_template_args(p);
            rhs = args ? demangle_make_node(p, DEMANGLE_NODE_TEMPLATE, rhs, args) : nullptr;
          }
        }
      } else {
        rhs = demangle_parse_expression(p);
      }
      if (rhs == nullptr) return nullptr;
      node *both = demangle_make_node(p, DEMANGLE_NODE_BINARY_OPERANDS, lhs, rhs);
      return both ? demangle_make_node(p, DEMANGLE_NODE_BINARY, op, both) : nullptr;
    }
    case 3: {
      if (!table) return nullptr;
      node *first, *second, *third;
      if (code_is(op, "qu") || code_is(op, "dX")) {
        first = demangle_parse_expression(p);
        second = first ? demangle_parse_expression(p) : nullptr;
        third = second ? demangle_parse_expression(p) : nullptr;
      } else if (op->u.op->code[0] == 'f') {
        first = demangle_parse_operator_name(p);
        second = first ? demangle_parse_expression(p) : nullptr;
        third = second ? demangle_parse_expression(p) : nullptr;
      } else if (code_is(op, "nw") || code_is(op, "na")) {
        return parse_new_expression(p, op);
      } else {
        return nullptr;
      }
      if (third == nullptr) return nullptr;
      // Nodes have two children, so three operands are stored as a pair inside a pair: first, then
      // second and third.
      node *rest = demangle_make_node(p, DEMANGLE_NODE_TERNARY_REST, second, third);
      node *head = rest ? demangle_make_node(p, DEMANGLE_NODE_TERNARY_FIRST, first, rest) : nullptr;
      return head ? demangle_make_node(p, DEMANGLE_NODE_TERNARY, op, head) : nullptr;
    }
    default: return nullptr;
  }
}

// Picks the production from the next one or two characters. The two-letter forms tested here must
// come before the fallback, which would look them up as operators.
node *parse_expression_body(parser *p) {
  char c = peek(p), d = peek(p, 1);
  if (c == 'L') return demangle_parse_literal(p);
  if (c == 'T') return parse_template_param(p);
  if (c == 'f' && d == 'p') return parse_function_param(p);
  if ((c == 'i' || c == 't') && d == 'l') {
    advance(p, 2);
    node *type = nullptr;
    if (c == 't') {
      type = demangle_parse_type(p);
      if (type == nullptr) return nullptr;
    }
    if (peek(p) == '\0' || peek(p, 1) == '\0') return nullptr;
    node *list = demangle_parse_expression_list(p, 'E');
    return list ? demangle_make_node(p, DEMANGLE_NODE_INIT_LIST, type, list) : nullptr;
  }
  // A name used as an expression: either a plain source name, or "on" in front of an operator
  // name, which separates naming an operator function from applying the operator.
  if ((c == 'o' && d == 'n') || is_digit(c)) {
    if (c == 'o') advance(p, 2);
    node *name = demangle_parse_unqualified_name(p, nullptr, nullptr);
    if (name != nullptr && peek(p) == 'I') {
      node *args = demangle_parse_template_args(p);
      name = args ? demangle_make_node(p, DEMANGLE_NODE_TEMPLATE, name, args) : nullptr;
    }
    return name;
  }
  if (c == 's' && d == 'p') {
    advance(p, 2);
    node *pattern = demangle_parse_expression(p);
    return pattern ? demangle_make_node(p, DEMANGLE_NODE_PACK_EXPANSION, pattern, nullptr) : nullptr;
  }
  if (c == 's' && d == 'r') return parse_unresolved_name(p);
  if (c == 'u') {
    advance(p, 1);
    node *name = demangle_parse_source_name(p);
    if (name == nullptr) return nullptr;
    // The arguments follow the name without an opening letter, so the list body is called
    // directly: "u3fooLi1EE" has the single argument 1 and the last 'E' closes the list.
    node *args = parse_template_args_body(p);
    return args ? demangle_make_node(p, DEMANGLE_NODE_VENDOR_EXPR, name, args) : nullptr;
  }
  return parse_operator_expression(p);
}

}  // namespace

// Prepares a parse of one string. The input is not copied and must stay valid while the tree is in
// use, because name nodes point into it. The node and substitution arrays are not set here; they
// must hold at least 2 * length and length entries.
void demangle_parser_init(const char *input, uint32_t options, size_t length, demangle_parser *p) {
  p->input_start = input;
  p->input_end = input + length;
  p->options = options;
  p->position = input;
  p->nodes_used = 0;
  p->nodes_capacity = static_cast<int32_t>(2 * length);
  p->substitutions_used = 0;
  p->substitutions_capacity = static_cast<int32_t>(length);
  p->last_name = nullptr;
  p->in_expression = 0;
  p->in_conversion = 0;
  p->function_type_depth = 0;
  p->nesting = 0;
  p->steps = 0;
  // The limit grows linearly with the input, and the constant keeps short inputs from running out:
  // the budget for an empty string is 4096.
  p->step_budget = DEMANGLE_PARSE_STEPS_PER_CHAR * static_cast<uint64_t>(length) + 4096;
}

// The one place where nodes with children are built. The switch states which children each kind
// must have, and a missing one gives null, so callers can pass on a failed part without testing
// it.
demangle_node *demangle_make_node(demangle_parser *p, demangle_node_kind kind, demangle_node *l, demangle_node *r) {
  switch (kind) {
    case DEMANGLE_NODE_QUALIFIED_NAME: case DEMANGLE_NODE_LOCAL_NAME: case DEMANGLE_NODE_TYPED_NAME:
    case DEMANGLE_NODE_TEMPLATE: case DEMANGLE_NODE_CONSTRUCTION_VTABLE: case DEMANGLE_NODE_VENDOR_QUALIFIER:
    case DEMANGLE_NODE_MEMBER_POINTER: case DEMANGLE_NODE_VECTOR_TYPE: case DEMANGLE_NODE_UNARY:
    case DEMANGLE_NODE_BINARY: case DEMANGLE_NODE_BINARY_OPERANDS: case DEMANGLE_NODE_TERNARY:
    case DEMANGLE_NODE_TERNARY_FIRST: case DEMANGLE_NODE_LITERAL: case DEMANGLE_NODE_NEGATIVE_LITERAL:
    case DEMANGLE_NODE_VENDOR_EXPR: case DEMANGLE_NODE_COMPOUND_NAME: case DEMANGLE_NODE_ABI_TAGGED:
    case DEMANGLE_NODE_CLONE: case DEMANGLE_NODE_MODULE_ENTITY: case DEMANGLE_NODE_CONSTRAINTS:
      if (l == nullptr || r == nullptr) return nullptr;
      break;
    case DEMANGLE_NODE_ARRAY_TYPE: case DEMANGLE_NODE_INIT_LIST: case DEMANGLE_NODE_MODULE_NAME:
    case DEMANGLE_NODE_MODULE_PARTITION:
      // The left child may be null for these: an array without a bound, an untyped initializer
      // list, or a module name with no parent.
      if (r == nullptr) return nullptr;
      break;
    case DEMANGLE_NODE_NAME: case DEMANGLE_NODE_TEMPLATE_PARAM: case DEMANGLE_NODE_FUNCTION_PARAM:
    case DEMANGLE_NODE_CTOR: case DEMANGLE_NODE_DTOR: case DEMANGLE_NODE_STD_ABBREVIATION:
    case DEMANGLE_NODE_BUILTIN_TYPE: case DEMANGLE_NODE_RESERVED: case DEMANGLE_NODE_OPERATOR:
    case DEMANGLE_NODE_EXTENDED_OPERATOR: case DEMANGLE_NODE_CHARACTER: case DEMANGLE_NODE_NUMBER:
    case DEMANGLE_NODE_LAMBDA: case DEMANGLE_NODE_DEFAULT_ARG: case DEMANGLE_NODE_UNNAMED_TYPE:
    case DEMANGLE_NODE_EXTENDED_BUILTIN_TYPE:
      // These kinds keep other data in the union, not children, and have to be built by their own
      // functions.
      return nullptr;
    case DEMANGLE_NODE_RESTRICT: case DEMANGLE_NODE_VOLATILE: case DEMANGLE_NODE_CONST:
    case DEMANGLE_NODE_RESTRICT_THIS: case DEMANGLE_NODE_VOLATILE_THIS: case DEMANGLE_NODE_CONST_THIS:
    case DEMANGLE_NODE_LVALUE_REF_THIS: case DEMANGLE_NODE_RVALUE_REF_THIS: case DEMANGLE_NODE_EXPLICIT_OBJECT:
    case DEMANGLE_NODE_FUNCTION_TYPE: case DEMANGLE_NODE_ARG_LIST: case DEMANGLE_NODE_TEMPLATE_ARG_LIST:
    case DEMANGLE_NODE_TRANSACTION_SAFE: case DEMANGLE_NODE_NOEXCEPT: case DEMANGLE_NODE_THROW_SPEC:
    case DEMANGLE_NODE_TYPE_PARM_DECL:
      // Both children may be null. Qualifiers get their left child later, through the open slot; a
      // function type may lack a return type, and an empty list is a node without an element.
      break;
    default:
      // Other kinds need a left child and may have a null right one. The range test rejects values
      // outside the enum.
      if (kind < DEMANGLE_NODE_QUALIFIED_NAME || kind > DEMANGLE_NODE_CONSTRAINTS || l == nullptr) return nullptr;
      break;
  }
  demangle_node *n = new_node(p, kind);
  if (n) {
    n->u.children.left = l;
    n->u.children.right = r;
  }
  return n;
}

// The text is referenced and not copied, and need not end in NUL. An empty name counts as a
// failure, which callers such as the literal parser rely on.
demangle_node *demangle_make_name(demangle_parser *p, const char *text, int32_t length) {
  if (text == nullptr || length < 1) return nullptr;
  demangle_node *n = new_node(p, DEMANGLE_NODE_NAME);
  if (n) {
    n->u.name.text = text;
    n->u.name.length = length;
  }
  return n;
}

// Reads an optional 'n' for minus and then digits; with no digits the result is 0 and nothing else
// is consumed. Overflow gives -1, which "n1" gives too, so callers that need a non-negative number
// treat any negative result as an error.
int32_t demangle_parse_number(demangle_parser *p) {
  bool negative = accept(p, 'n');
  int32_t value = 0;
  while (is_digit(peek(p))) {
    int digit = peek(p) - '0';
    // Tests before multiplying, so the int cannot overflow. After 214748364 a 7 is accepted and
    // gives INT32_MAX, but an 8 is refused, since (INT32_MAX - 8) / 10 is 214748363.
    if (value > (INT32_MAX - digit) / 10) return -1;
    value = value * 10 + digit;
    advance(p, 1);
  }
  return negative ? -value : value;
}

// A top-level name must start with "_Z"; a nested one may also start with a bare 'Z'. Trailing
// input is not checked here, so a caller that needs the whole string consumed has to compare the
// position itself.
demangle_node *demangle_parse_mangled_name(demangle_parser *p, int top_level) {
  if (top_level) {
    if (peek(p) != '_' || peek(p, 1) != 'Z') return nullptr;
    advance(p, 2);
  } else {
    if (peek(p) == '_' && peek(p, 1) == 'Z')
      advance(p, 2);
    else if (!accept(p, 'Z'))
      return nullptr;
  }
  demangle_node *result = demangle_parse_encoding(p, top_level);
  // Clone suffixes are read only when parameters are wanted, since without that option the
  // encoding stops after the name and the position is not at the suffix.
  if (top_level && (p->options & DEMANGLE_OPT_PARAMETERS)) {
    while (peek(p) == '.' && (is_lower(peek(p, 1)) || is_digit(peek(p, 1)) || peek(p, 1) == '_'))
      result = parse_clone_suffix(p, result);
  }
  return result;
}

// Parses a name and, if it is a function, its type. The name comes first because its shape decides
// whether a return type precedes the parameters.
demangle_node *demangle_parse_encoding(demangle_parser *p, int top_level) {
  nesting_guard guard(p);
  if (!guard.ok) return nullptr;
  char c = peek(p);
  if (c == 'G' || c == 'T') return parse_special_name(p);
  demangle_node *name = demangle_parse_name(p, 0);
  if (name == nullptr) return nullptr;
  // Without the parameters option the rest of the input stays unread, and the qualifiers of the
  // member function are stripped as well, as they belong to the signature that is being left out.
  if (top_level && !(p->options & DEMANGLE_OPT_PARAMETERS)) {
    while (name != nullptr && is_function_qualifier(name->kind)) name = left(name);
    if (name != nullptr && name->kind == DEMANGLE_NODE_LOCAL_NAME) {
      demangle_node *entity = right(name);
      while (entity != nullptr && is_function_qualifier(entity->kind)) entity = left(entity);
      right(name) = entity;
      if (entity == nullptr) return nullptr;
    }
    return name;
  }
  c = peek(p);
  // Nothing after the name means a variable or other object without a function type. The 'E' is
  // the end of an enclosing production, such as a local name or a literal.
  if (c == '\0' || c == 'E') return name;
  bool with_return = has_return_type(name);
  // An explicit 'J' says that a return type is present even where the name alone would not imply
  // it.
  if (accept(p, 'J')) with_return = true;
  demangle_node *return_type = nullptr;
  if (with_return) {
    return_type = demangle_parse_type(p);
    if (return_type == nullptr) return nullptr;
  }
  demangle_node *params = demangle_parse_parameter_list(p);
  if (params == nullptr) return nullptr;
  // The return type still had to be parsed to reach the parameters and keep the substitution
  // numbering right; for a nested local name it is then dropped.
  if (!top_level && name->kind == DEMANGLE_NODE_LOCAL_NAME) return_type = nullptr;
  demangle_node *type = demangle_make_node(p, DEMANGLE_NODE_FUNCTION_TYPE, return_type, params);
  if (type == nullptr) return nullptr;
  if (accept(p, 'Q')) {
    demangle_node *constraint = demangle_parse_expression(p);
    if (constraint == nullptr) return nullptr;
    type = demangle_make_node(p, DEMANGLE_NODE_CONSTRAINTS, type, constraint);
    if (type == nullptr) return nullptr;
  }
  return demangle_make_node(p, DEMANGLE_NODE_TYPED_NAME, name, type);
}

// Parses a name in one of its forms: nested, local, unnamed, or an unscoped one with an optional
// "St" scope. A nonzero candidate asks for the result to be entered as a substitution, which types
// need and function names do not.
demangle_node *demangle_parse_name(demangle_parser *p, int candidate) {
  nesting_guard guard(p);
  if (!guard.ok) return nullptr;
  demangle_node *result;
  bool is_substitution = false;
  switch (peek(p)) {
    case 'N': result = parse_nested_name(p); break;
    case 'Z': result = parse_local_name(p); break;
    case 'U': result = demangle_parse_unqualified_name(p, nullptr, nullptr); break;
    default: {
      demangle_node *scope = nullptr;
      demangle_node *module = nullptr;
      if (peek(p) == 'S') {
        if (peek(p, 1) == 't') {
          advance(p, 2);
          scope = make_static_name(p, "std");
          if (scope == nullptr) return nullptr;
        }
        if (peek(p) == 'S') {
          demangle_node *sub = demangle_parse_substitution(p, 0);
          if (sub == nullptr) return nullptr;
          // A substitution may stand for a module, in which case the entity's own name still
          // follows. Otherwise it is the complete name, apart from template arguments.
          if (sub->kind == DEMANGLE_NODE_MODULE_NAME || sub->kind == DEMANGLE_NODE_MODULE_PARTITION) {
            module = sub;
          } else {
            if (scope != nullptr) return nullptr;
            // Returned at once, past the candidate step below, because an entry taken from the
            // table must not be added again.
            if (peek(p) != 'I') return sub;
            demangle_node *args = demangle_parse_template_args(p);
            result = args ? demangle_make_node(p, DEMANGLE_NODE_TEMPLATE, sub, args) : nullptr;
            is_substitution = true;
          }
        }
      }
      if (!is_substitution) {
        result = demangle_parse_unqualified_name(p, scope, module);
        if (result != nullptr && peek(p) == 'I') {
          // The template's name is entered before its arguments are parsed, so in "1AIiE" used as
          // a type, A comes first and A<int> follows at the end of this function.
          if (!add_substitution(p, result)) return nullptr;
          demangle_node *args = demangle_parse_template_args(p);
          result = args ? demangle_make_node(p, DEMANGLE_NODE_TEMPLATE, result, args) : nullptr;
        }
      }
      break;
    }
  }
  if (result == nullptr) return nullptr;
  if (candidate && !add_substitution(p, result)) return nullptr;
  return result;
}

// Builds a nested name from left to right, with the prefix so far as the scope of the next
// component. It stops in front of 'E', which is left for the caller to consume.
demangle_node *demangle_parse_prefix(demangle_parser *p, int candidate) {
  nesting_guard guard(p);
  if (!guard.ok) return nullptr;
  demangle_node *prefix = nullptr;
  for (;;) {
    char c = peek(p);
    if (c == '\0') return nullptr;
    if (c == 'D' && (peek(p, 1) == 'T' || peek(p, 1) == 't')) {
      if (prefix != nullptr) return nullptr;
      prefix = demangle_parse_type(p);
    } else if (c == 'I') {
      // Template arguments apply to the prefix built so far and cannot start a name.
      if (prefix == nullptr) return nullptr;
      demangle_node *args = demangle_parse_template_args(p);
      prefix = args ? demangle_make_node(p, DEMANGLE_NODE_TEMPLATE, prefix, args) : nullptr;
    } else if (c == 'T') {
      if (prefix != nullptr) return nullptr;
      prefix = parse_template_param(p);
    } else if (c == 'M') {
      // The mark is skipped and adds nothing to the tree.
      advance(p, 1);
      continue;
    } else if (c == 'S') {
      demangle_node *sub = demangle_parse_substitution(p, 1);
      if (sub == nullptr) return nullptr;
      if (sub->kind == DEMANGLE_NODE_MODULE_NAME || sub->kind == DEMANGLE_NODE_MODULE_PARTITION) {
        prefix = demangle_parse_unqualified_name(p, prefix, sub);
      } else {
        if (prefix != nullptr) return nullptr;
        prefix = sub;
        // The entry is already in the table, so the step that adds the prefix is skipped.
        continue;
      }
    } else {
      prefix = demangle_parse_unqualified_name(p, prefix, nullptr);
    }
    if (prefix == nullptr) return nullptr;
    // Tested before adding, so the complete name is left to the caller. For "N1a1bIiE1cE" the
    // entries are a, a::b and a::b<int>, while a::b<int>::c is returned without being entered
    // here.
    if (peek(p) == 'E') return prefix;
    if (candidate && !add_substitution(p, prefix)) return nullptr;
  }
}

// Parses one name component and then wraps it from the inside out: module, ABI tags, friend mark
// and finally the scope. Scope and module may be null, and further module names in the input
// extend the given module.
demangle_node *demangle_parse_unqualified_name(demangle_parser *p, demangle_node *scope, demangle_node *module) {
  nesting_guard guard(p);
  if (!guard.ok) return nullptr;
  if (!parse_module_names(p, &module)) return nullptr;
  bool friend_name = accept(p, 'F');
  char c = peek(p), d = peek(p, 1);
  demangle_node *result;
  if (is_digit(c)) {
    result = demangle_parse_source_name(p);
  } else if (is_lower(c)) {
    if (c == 'o' && d == 'n') {
      advance(p, 2);
      // After "on" the operator is being named and not applied, so a "cv" has to be read as a
      // conversion operator even within an expression. demangle_parse_operator_name decides that
      // from in_expression.
      int32_t saved = p->in_expression;
      p->in_expression = 0;
      result = demangle_parse_operator_name(p);
      p->in_expression = saved;
    } else {
      result = demangle_parse_operator_name(p);
    }
    // A literal operator is followed by its suffix as a source name, as in "li2_x" for operator""
    // _x, and the two are joined in a unary node.
    if (result != nullptr && code_is(result, "li")) {
      demangle_node *suffix = demangle_parse_source_name(p);
      result = suffix ? demangle_make_node(p, DEMANGLE_NODE_UNARY, result, suffix) : nullptr;
    }
  } else if (c == 'D' && d == 'C') {
    result = parse_structured_binding(p);
  } else if (c == 'C' || c == 'D') {
    result = parse_ctor_dtor_name(p);
  } else if (c == 'L') {
    advance(p, 1);
    result = demangle_parse_source_name(p);
    if (result != nullptr && !demangle_parse_discriminator(p)) return nullptr;
  } else if (c == 'U' && d == 't') {
    result = demangle_parse_unnamed_type(p);
  } else if (c == 'U' && d == 'l') {
    result = demangle_parse_lambda(p);
  } else {
    return nullptr;
  }
  if (result == nullptr) return nullptr;
  if (module != nullptr) {
    result = demangle_make_node(p, DEMANGLE_NODE_MODULE_ENTITY, result, module);
    if (result == nullptr) return nullptr;
  }
  result = parse_abi_tags(p, result);
  if (result == nullptr) return nullptr;
  if (friend_name) {
    result = demangle_make_node(p, DEMANGLE_NODE_FRIEND, result, nullptr);
    if (result == nullptr) return nullptr;
  }
  if (scope != nullptr) result = demangle_make_node(p, DEMANGLE_NODE_QUALIFIED_NAME, scope, result);
  return result;
}

// Parses "<length><text>" and records the result in last_name, from which a later constructor or
// destructor takes its spelling.
demangle_node *demangle_parse_source_name(demangle_parser *p) {
  int32_t length = demangle_parse_number(p);
  if (length <= 0) return nullptr;
  // The length comes from the input, so it is compared with what remains before the text is read;
  // advance would clamp silently and leave a length that runs past the end.
  if (static_cast<size_t>(p->input_end - p->position) < static_cast<size_t>(length)) return nullptr;
  const char *text = p->position;
  advance(p, static_cast<size_t>(length));
  if ((p->options & DEMANGLE_OPT_JAVA) && peek(p) == '$') advance(p, 1);
  demangle_node *result;
  // Recognizes the generated name of an anonymous namespace, such as "_GLOBAL__N_1". The length
  // test comes first so that the characters at index 8 and 9 are within the name.
  if (length >= 10 && std::memcmp(text, "_GLOBAL_", 8) == 0 && (text[8] == '.' || text[8] == '_' || text[8] == '$') &&
      text[9] == 'N')
    result = make_static_name(p, "(anonymous namespace)");
  else
    result = demangle_make_name(p, text, length);
  p->last_name = result;
  return result;
}

// Reads an optional discriminator and drops its value; returns 1 when it is absent or well formed.
// "_3" and "__3" need no terminator, while the two-underscore form from 10 up does, as in "__12_".
int demangle_parse_discriminator(demangle_parser *p) {
  if (!accept(p, '_')) return 1;
  bool double_underscore = accept(p, '_');
  int32_t n = demangle_parse_number(p);
  if (n < 0) return 0;
  if (double_underscore && n >= 10 && !accept(p, '_')) return 0;
  return 1;
}

// Reads and drops a thunk's offsets, one number for 'h' and two for 'v', each closed by '_'. The
// letter is passed in when the caller has consumed it; 0 means it is still in the input.
int demangle_parse_call_offset(demangle_parser *p, int letter) {
  if (letter == 0) {
    letter = peek(p);
    if (letter != 'h' && letter != 'v') return 0;
    advance(p, 1);
  }
  if (letter == 'h') {
    demangle_parse_number(p);
  } else if (letter == 'v') {
    demangle_parse_number(p);
    if (!accept(p, '_')) return 0;
    demangle_parse_number(p);
  } else {
    return 0;
  }
  return accept(p, '_') ? 1 : 0;
}

// Resolves a back reference into the table or a standard library abbreviation. A back reference
// returns the stored node itself, so one node can have several parents and the tree is really a
// shared graph.
demangle_node *demangle_parse_substitution(demangle_parser *p, int ctor_prefix) {
  if (!accept(p, 'S')) return nullptr;
  char c = peek(p);
  if (c == '_' || is_digit(c) || is_upper(c)) {
    uint64_t index = 0;
    if (c != '_') {
      uint64_t id = 0;
      while (peek(p) != '_') {
        char digit = peek(p);
        uint64_t value;
        if (is_digit(digit))
          value = static_cast<uint64_t>(digit - '0');
        else if (is_upper(digit))
          value = static_cast<uint64_t>(digit - 'A' + 10);
        else
          return nullptr;
        // The digits are base 36, and the bare "S_" takes index 0, so the rest are shifted by one:
        // "S0_" is 1, "SA_" is 11 and "S10_" is 37. Checking the limit after each digit keeps the
        // 64-bit value from wrapping.
        id = id * 36 + value;
        if (id > UINT32_MAX) return nullptr;
        advance(p, 1);
      }
      index = id + 1;
    }
    advance(p, 1);
    // A reference can reach only entries made before it, which also rules out gaps in the table.
    if (index >= static_cast<uint64_t>(p->substitutions_used)) return nullptr;
    return p->substitutions[index];
  }
  const demangle_std_abbreviation_info *row = nullptr;
  for (const auto &abbreviation : demangle_std_abbreviation_table)
    if (abbreviation.code == c) row = &abbreviation;
  if (row == nullptr || c == '\0') return nullptr;
  bool full = (p->options & DEMANGLE_OPT_VERBOSE) != 0;
  // A constructor or destructor that follows needs the full class name in front of it, so the full
  // text is chosen even without the verbose option. The code letter has not been consumed yet,
  // hence the offset of 1.
  if (!full && ctor_prefix) {
    char next = peek(p, 1);
    full = next == 'C' || next == 'D';
  }
  advance(p, 1);
  // A later constructor or destructor takes its name from the table row, since no source name was
  // parsed for the abbreviated class.
  if (row->last_name != nullptr) {
    p->last_name = make_std_abbreviation(p, row->last_name, row->last_name_length);
    if (p->last_name == nullptr) return nullptr;
  }
  demangle_node *result = full ? make_std_abbreviation(p, row->full_text, row->full_length)
                               : make_std_abbreviation(p, row->short_text, row->short_length);
  if (result == nullptr) return nullptr;
  if (peek(p) == 'B') {
    result = parse_abi_tags(p, result);
    // A plain abbreviation is not entered in the table, but with tags it is a new entity and gets
    // an entry.
    if (!add_substitution(p, result)) return nullptr;
  }
  return result;
}

// Reads a two-letter operator code. Vendor operators and conversions are handled first, since they
// carry a name or a type; the rest are looked up in the table.
demangle_node *demangle_parse_operator_name(demangle_parser *p) {
  char c1 = peek(p), c2 = peek(p, 1);
  if (c1 == '\0' || c2 == '\0') return nullptr;
  advance(p, 2);
  if (c1 == 'v' && is_digit(c2)) {
    demangle_node *name = demangle_parse_source_name(p);
    if (name == nullptr) return nullptr;
    demangle_node *n = new_node(p, DEMANGLE_NODE_EXTENDED_OPERATOR);
    if (n) {
      // The digit after 'v' is the operand count, which parse_operator_expression uses later.
      n->u.extended_operator.operands = c2 - '0';
      n->u.extended_operator.name = name;
    }
    return n;
  }
  if (c1 == 'c' && c2 == 'v') {
    int32_t saved = p->in_conversion;
    // The same code is a cast inside an expression and a conversion operator elsewhere. The flag
    // also tells parse_template_param_type that an argument list may belong to the operator, and
    // it must be restored so that it does not affect types parsed afterwards.
    p->in_conversion = !p->in_expression;
    bool conversion = p->in_conversion != 0;
    demangle_node *type = demangle_parse_type(p);
    p->in_conversion = saved;
    if (type == nullptr) return nullptr;
    return demangle_make_node(p, conversion ? DEMANGLE_NODE_CONVERSION : DEMANGLE_NODE_CAST, type, nullptr);
  }
  // The binary search requires the table to be sorted by both code characters, and an entry out of
  // order may not be found.
  int low = 0, high = DEMANGLE_OPERATOR_COUNT;
  while (low < high) {
    int mid = low + (high - low) / 2;
    const demangle_operator_info *row = &demangle_operator_table[mid];
    if (c1 == row->code[0] && c2 == row->code[1]) {
      demangle_node *n = new_node(p, DEMANGLE_NODE_OPERATOR);
      if (n) n->u.op = row;
      return n;
    }
    if (c1 < row->code[0] || (c1 == row->code[0] && c2 < row->code[1]))
      high = mid;
    else
      low = mid + 1;
  }
  return nullptr;
}

demangle_node *demangle_parse_lambda(demangle_parser *p) {
  if (peek(p) != 'U' || peek(p, 1) != 'l') return nullptr;
  advance(p, 2);
  bool malformed = false;
  demangle_node *decls = parse_template_parm_decls(p, &malformed);
  if (malformed) return nullptr;
  demangle_node *head = nullptr;
  if (decls != nullptr) {
    head = demangle_make_node(p, DEMANGLE_NODE_TEMPLATE_HEAD, decls, nullptr);
    if (head == nullptr) return nullptr;
  }
  demangle_node *params = demangle_parse_parameter_list(p);
  if (params == nullptr || !accept(p, 'E')) return nullptr;
  int32_t number = parse_compact_number(p);
  if (number < 0) return nullptr;
  // With explicit template parameters the head node carries both lists, declarations on the left
  // and parameters on the right, and the lambda points to the head. Otherwise it points to the
  // parameters directly.
  if (head != nullptr) right(head) = params;
  demangle_node *n = new_node(p, DEMANGLE_NODE_LAMBDA);
  if (n) {
    n->u.lambda.params = head ? head : params;
    n->u.lambda.number = number;
  }
  return n;
}

// Parses one template parameter declaration: a type, a typed value, a nested template or a pack.
// The right child is left null because parse_template_parm_decls uses it to link to the next
// declaration.
demangle_node *demangle_parse_template_parm_decl(demangle_parser *p) {
  nesting_guard guard(p);
  if (!guard.ok || peek(p) != 'T') return nullptr;
  char c = peek(p, 1);
  switch (c) {
    case 'y':
      advance(p, 2);
      return demangle_make_node(p, DEMANGLE_NODE_TYPE_PARM_DECL, nullptr, nullptr);
    case 'n': {
      advance(p, 2);
      demangle_node *type = demangle_parse_type(p);
      return type ? demangle_make_node(p, DEMANGLE_NODE_NONTYPE_PARM_DECL, type, nullptr) : nullptr;
    }
    case 't': {
      advance(p, 2);
      bool malformed = false;
      demangle_node *decls = parse_template_parm_decls(p, &malformed);
      if (malformed || decls == nullptr || !accept(p, 'E')) return nullptr;
      demangle_node *head = demangle_make_node(p, DEMANGLE_NODE_TEMPLATE_HEAD, decls, nullptr);
      return head ? demangle_make_node(p, DEMANGLE_NODE_TEMPLATE_PARM_DECL, head, nullptr) : nullptr;
    }
    case 'p': {
      advance(p, 2);
      demangle_node *inner = demangle_parse_template_parm_decl(p);
      return inner ? demangle_make_node(p, DEMANGLE_NODE_PACK_PARM_DECL, inner, nullptr) : nullptr;
    }
    default: return nullptr;
  }
}

demangle_node *demangle_parse_unnamed_type(demangle_parser *p) {
  if (peek(p) != 'U' || peek(p, 1) != 't') return nullptr;
  advance(p, 2);
  int32_t number = parse_compact_number(p);
  if (number < 0) return nullptr;
  demangle_node *n = new_node(p, DEMANGLE_NODE_UNNAMED_TYPE);
  if (n == nullptr) return nullptr;
  n->u.unnamed_type.number = number;
  return add_substitution(p, n) ? n : nullptr;
}

// Builds a chain of qualifiers linked through the left child and returns the address of the open
// end, where the caller must store the qualified entity. With no qualifiers it returns the slot it
// was given; null means failure.
demangle_node **demangle_parse_cv_qualifiers(demangle_parser *p, demangle_node **slot, int member) {
  demangle_node **start = slot;
  while (is_cv_start(p)) {
    char c = peek(p);
    demangle_node_kind kind;
    demangle_node *extra = nullptr;
    if (c == 'r') {
      kind = member ? DEMANGLE_NODE_RESTRICT_THIS : DEMANGLE_NODE_RESTRICT;
      advance(p, 1);
    } else if (c == 'V') {
      kind = member ? DEMANGLE_NODE_VOLATILE_THIS : DEMANGLE_NODE_VOLATILE;
      advance(p, 1);
    } else if (c == 'K') {
      kind = member ? DEMANGLE_NODE_CONST_THIS : DEMANGLE_NODE_CONST;
      advance(p, 1);
    } else {
      char d = peek(p, 1);
      advance(p, 2);
      if (d == 'x') {
        kind = DEMANGLE_NODE_TRANSACTION_SAFE;
      } else if (d == 'o') {
        kind = DEMANGLE_NODE_NOEXCEPT;
      } else if (d == 'O') {
        kind = DEMANGLE_NODE_NOEXCEPT;
        // The operand goes into the right child, since the left one is reserved for the entity
        // being qualified.
        extra = demangle_parse_expression(p);
        if (extra == nullptr || !accept(p, 'E')) return nullptr;
      } else {
        kind = DEMANGLE_NODE_THROW_SPEC;
        extra = demangle_parse_parameter_list(p);
        if (extra == nullptr || !accept(p, 'E')) return nullptr;
      }
    }
    *slot = demangle_make_node(p, kind, nullptr, extra);
    if (*slot == nullptr) return nullptr;
    slot = &left(*slot);
  }
  // Whether the qualifiers belong to a type or to a function is known only after the last one,
  // when an 'F' follows. The chain is then walked again, and the plain kinds become the THIS kinds
  // that is_function_qualifier recognizes.
  if (!member && peek(p) == 'F') {
    for (demangle_node **q = start; q != slot; q = &left(*q)) {
      demangle_node *n = *q;
      if (n->kind == DEMANGLE_NODE_RESTRICT)
        n->kind = DEMANGLE_NODE_RESTRICT_THIS;
      else if (n->kind == DEMANGLE_NODE_VOLATILE)
        n->kind = DEMANGLE_NODE_VOLATILE_THIS;
      else if (n->kind == DEMANGLE_NODE_CONST)
        n->kind = DEMANGLE_NODE_CONST_THIS;
    }
  }
  return slot;
}

// Adds the guard around parse_type_body. Types recurse through this function, so deeply nested
// input such as a long run of 'P' ends in a null result.
demangle_node *demangle_parse_type(demangle_parser *p) {
  nesting_guard guard(p);
  if (!guard.ok) return nullptr;
  return parse_type_body(p);
}

// Reads types up to something that cannot start one: the end, 'E', a clone suffix or a constraint.
// An 'R' or 'O' directly before 'E' is the reference qualifier of the enclosing function type.
demangle_node *demangle_parse_parameter_list(demangle_parser *p) {
  demangle_node *list = nullptr;
  demangle_node **slot = &list;
  for (;;) {
    char c = peek(p);
    if (c == '\0' || c == 'E' || c == '.' || c == 'Q') break;
    if ((c == 'R' || c == 'O') && peek(p, 1) == 'E') break;
    demangle_node *type = demangle_parse_type(p);
    if (type == nullptr) return nullptr;
    *slot = demangle_make_node(p, DEMANGLE_NODE_ARG_LIST, type, nullptr);
    if (*slot == nullptr) return nullptr;
    slot = &right(*slot);
  }
  // An empty parameter list is written as a single void, so no types at all is an error.
  if (list == nullptr) return nullptr;
  demangle_node *only = left(list);
  // A lone void is turned into a list node without an element. The node itself stays, so that
  // callers can tell an empty list from a failure.
  if (right(list) == nullptr && only->kind == DEMANGLE_NODE_BUILTIN_TYPE && only->u.builtin->print == DEMANGLE_PRINT_VOID)
    left(list) = nullptr;
  return list;
}

demangle_node *demangle_parse_vector_type(demangle_parser *p) {
  demangle_node *dimension;
  // The underscore introduces an expression as the dimension and a plain number has none: "Dv4_f"
  // is four floats. Both forms need the underscore before the element type.
  if (accept(p, '_')) {
    dimension = demangle_parse_expression(p);
  } else {
    dimension = make_number_node(p, DEMANGLE_NODE_NUMBER, demangle_parse_number(p));
  }
  if (dimension == nullptr || !accept(p, '_')) return nullptr;
  demangle_node *element = demangle_parse_type(p);
  if (element == nullptr) return nullptr;
  return demangle_make_node(p, DEMANGLE_NODE_VECTOR_TYPE, dimension, element);
}

demangle_node *demangle_parse_template_args(demangle_parser *p) {
  if (peek(p) != 'I' && peek(p) != 'J') return nullptr;
  advance(p, 1);
  return parse_template_args_body(p);
}

demangle_node *demangle_parse_template_arg(demangle_parser *p) {
  nesting_guard guard(p);
  if (!guard.ok) return nullptr;
  switch (peek(p)) {
    case 'X': {
      advance(p, 1);
      demangle_node *expression = demangle_parse_expression(p);
      if (expression == nullptr || !accept(p, 'E')) return nullptr;
      return expression;
    }
    case 'L': return demangle_parse_literal(p);
    // A nested argument list is a pack, and its list node becomes a single argument of the outer
    // list.
    case 'I': case 'J': return demangle_parse_template_args(p);
    default: return demangle_parse_type(p);
  }
}

// Parses "L...E", either a reference to another symbol or a type with a value. The value is kept
// as raw text and not interpreted, so "Lin5E" gives a negative literal with the text 5.
demangle_node *demangle_parse_literal(demangle_parser *p) {
  if (!accept(p, 'L')) return nullptr;
  demangle_node *result;
  if (peek(p) == 'Z' || (peek(p) == '_' && peek(p, 1) == 'Z')) {
    advance(p, peek(p) == '_' ? 2 : 1);
    result = demangle_parse_encoding(p, 0);
  } else if (peek(p) == '_') {
    return nullptr;
  } else {
    demangle_node *type = demangle_parse_type(p);
    if (type == nullptr) return nullptr;
    // This one type may come without a value: "LDnE" yields the type node itself. For other types
    // an empty value fails, because demangle_make_name refuses it.
    if (type->kind == DEMANGLE_NODE_BUILTIN_TYPE && type->u.builtin == &demangle_builtin_type_table[33] &&
        accept(p, 'E'))
      return type;
    bool negative = accept(p, 'n');
    const char *start = p->position;
    while (peek(p) != 'E') {
      if (peek(p) == '\0') return nullptr;
      advance(p, 1);
    }
    demangle_node *value = demangle_make_name(p, start, static_cast<int32_t>(p->position - start));
    if (value == nullptr) return nullptr;
    result = demangle_make_node(p, negative ? DEMANGLE_NODE_NEGATIVE_LITERAL : DEMANGLE_NODE_LITERAL, type, value);
  }
  if (result == nullptr || !accept(p, 'E')) return nullptr;
  return result;
}

demangle_node *demangle_parse_expression(demangle_parser *p) {
  nesting_guard guard(p);
  if (!guard.ok) return nullptr;
  // Saved and restored because expressions occur inside types and types inside expressions; after
  // the expression, a "cv" must again mean what it meant outside.
  int32_t saved = p->in_expression;
  p->in_expression = 1;
  demangle_node *result = parse_expression_body(p);
  p->in_expression = saved;
  return result;
}

// Parses expressions until the terminator and consumes it. An empty list gives a node without an
// element, so null is left to mean failure. At the end of input the next expression fails, which
// ends the loop.
demangle_node *demangle_parse_expression_list(demangle_parser *p, char terminator) {
  if (accept(p, terminator)) return demangle_make_node(p, DEMANGLE_NODE_ARG_LIST, nullptr, nullptr);
  demangle_node *list = nullptr;
  demangle_node **slot = &list;
  do {
    demangle_node *expression = demangle_parse_expression(p);
    if (expression == nullptr) return nullptr;
    *slot = demangle_make_node(p, DEMANGLE_NODE_ARG_LIST, expression, nullptr);
    if (*slot == nullptr) return nullptr;
    slot = &right(*slot);
  } while (!accept(p, terminator));
  return list;
}
