// Printer of the C++ demangler: turns a node tree into text, handing it out
// through a fixed 256-character buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/cplus_demangle.h"

namespace {

using node = demangle_node;

// Beyond these the printing fails: shared subtrees can make the output of a
// short name grow exponentially.
constexpr size_t kMaxOutput = size_t{1} << 22;
// Each print_child call counts as one visit, so 4194304 calls end the printing even if they
// produce no text.
constexpr unsigned long kMaxVisits = 1ul << 22;
// Bounds the nesting of print_child and count_nodes directly. find_pack allows twice this depth,
// and pack_length stops after its square, 1048576 elements.
constexpr int kMaxDepth = 1024;

// One entry of the stack of enclosing templates, innermost first. Entries normally live in the
// frame of the function that pushed them; those that must outlive it are copied into a copy_block.
// tmpl can be null, as for a lambda without a template head, and a lookup through such an entry
// fails the printing.
struct template_record {
  template_record *next;
  node *tmpl;
};

// One pending piece of a declarator: a pointer, a qualifier, a name, an array or a function type
// waiting for its place in the text. The list runs from the innermost pending piece outwards, and
// the records live in the frames of the functions that pushed them.
struct modifier_record {
  modifier_record *next;
  node *mod;
  // Set before the text goes out, so the function that pushed the record knows on return that it
  // must not print the piece again.
  int32_t printed;
  // The template stack at the time of the push. The piece may be printed much deeper in the tree,
  // where another stack is current, and its template parameters have to resolve against this one.
  template_record *templates;
};

// The path from the node being printed up to the root, one record per active print_child call. It
// is read by component_stack_holds.
struct component_record {
  const node *n;
  const component_record *parent;
};

// Remembers which template stack was current when a reference to the template parameter node
// `container` was first printed. The stack is a copy, because the original entries vanish with the
// frames that hold them.
struct saved_scope {
  const node *container;
  template_record *templates;
};

// All state of one printing. It starts as all zero bytes, set by demangle_print_to_callback, so a
// new field must be valid when zero and must not need a constructor.
struct printer {
  // Holds at most 255 characters of text, since flush needs one more place for the terminating
  // null.
  char buffer[256];
  size_t length;
  // Survives a flush, unlike the buffer contents, so spacing decisions such as the one between two
  // closing angle brackets work across a buffer boundary.
  char last_char;
  demangle_output_fn output;
  void *opaque;
  // Both stacks are swapped and restored by hand around nested printing. A function that changes
  // one of them has to put it back on its early returns too, because the records may lie in its
  // own frame.
  template_record *templates;
  modifier_record *modifiers;
  int32_t failed;
  int32_t depth;
  // Zero outside lambda signatures. Within one it is the number of template parameters declared so
  // far, plus one once the parameter list itself is being printed.
  int32_t lambda_params;
  // Selects the element when a template parameter stands for a pack. A value of -1 selects the
  // whole argument list, which print_fold uses.
  int32_t pack_index;
  // Together with length this tells print_list whether anything was written, since length alone
  // could return to the same value after a flush.
  unsigned long flush_count;
  const component_record *components;
  saved_scope *scopes;
  // The capacity comes from the counting pass and is a hard limit; the allocated size grows
  // towards it on demand.
  int32_t scopes_used, scopes_capacity, scopes_allocated;
  struct copy_block *copies;
  int32_t copies_used, copies_capacity;
  // The template whose name or arguments are being printed. A conversion operator needs it to
  // resolve parameters in its target type.
  node *current_template;
  // Bounds on the work of one printing.
  size_t total_output;
  unsigned long visits;
  // Counting pass results.
  int32_t count_templates, count_scopes;
};

node *left(const node *n) { return n->u.children.left; }
node *right(const node *n) { return n->u.children.right; }

// These are the qualifiers of a function as a whole, printed after its parameter list. The range
// test depends on the order of the enumerators in the header, so a new kind between the two ends
// becomes a function qualifier as well.
bool is_function_qualifier(demangle_node_kind kind) {
  return (kind >= DEMANGLE_NODE_RESTRICT_THIS && kind <= DEMANGLE_NODE_EXPLICIT_OBJECT) ||
         kind == DEMANGLE_NODE_TRANSACTION_SAFE || kind == DEMANGLE_NODE_NOEXCEPT ||
         kind == DEMANGLE_NODE_THROW_SPEC;
}

// This too depends on the enumerator order: restrict, volatile and const must stay adjacent.
bool is_cv_kind(demangle_node_kind kind) { return kind >= DEMANGLE_NODE_RESTRICT && kind <= DEMANGLE_NODE_CONST; }

// False for null and for nodes that are not operators, so callers can pass a child without testing
// it first. The code has to be exactly the two characters given.
bool code_is(const node *op, const char *code) {
  return op != nullptr && op->kind == DEMANGLE_NODE_OPERATOR && op->u.op->code[0] == code[0] &&
         op->u.op->code[1] == code[1];
}

// Failure is sticky. print_node returns at once when it is set, so the recursion unwinds quickly,
// but text already handed to the callback is not taken back.
void fail(printer *pr) { pr->failed = 1; }

// The callback gets a null-terminated piece together with its length. The buffer is reused right
// afterwards, so a receiver has to copy what it wants to keep.
void flush(printer *pr) {
  pr->buffer[pr->length] = '\0';
  pr->output(pr->buffer, pr->length, pr->opaque);
  pr->length = 0;
  ++pr->flush_count;
}

void append_char(printer *pr, char c) {
  if (pr->total_output >= kMaxOutput) {
    fail(pr);
    return;
  }
  // Flushing at 255 rather than 256 keeps the last place free for the null that flush writes.
  if (pr->length == 255) flush(pr);
  pr->buffer[pr->length++] = c;
  pr->last_char = c;
  ++pr->total_output;
}

void append_text(printer *pr, const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) append_char(pr, text[i]);
}

void append_string(printer *pr, const char *text) { append_text(pr, text, std::strlen(text)); }

void append_number(printer *pr, long long value) {
  // The longest 64-bit value has 19 digits and a sign, so 32 bytes leave room to spare.
  char text[32];
  int length = std::snprintf(text, sizeof text, "%lld", value);
  append_text(pr, text, static_cast<size_t>(length));
}

void print_node(printer *pr, uint32_t options, node *n);

// The gate through which nodes are printed. It refuses a null child, so a caller with an optional
// child must test it beforehand. A node may be active twice on the current path, because shared
// subtrees can legitimately nest once, but a third entry is taken for a cycle. Mark, depth and
// path are undone on the way out, also after a failure.
void print_child(printer *pr, uint32_t options, node *n) {
  if (n == nullptr || n->printing_mark >= 2 || pr->depth > kMaxDepth || ++pr->visits > kMaxVisits) {
    fail(pr);
    return;
  }
  ++n->printing_mark;
  ++pr->depth;
  // The record lives in this frame and is unlinked below before the frame ends.
  component_record record{n, pr->components};
  pr->components = &record;
  print_node(pr, options, n);
  pr->components = record.parent;
  --pr->depth;
  --n->printing_mark;
}

// The counting pass: sizes the saved-scope and copied-template arrays.
void count_nodes(printer *pr, node *n, int depth) {
  // Unlike printing_mark, this mark is not taken back on return. A node is therefore expanded at
  // most twice in the whole pass, which keeps the pass linear in the size of the tree even when
  // subtrees are heavily shared.
  if (n == nullptr || n->counting_mark >= 2 || depth > kMaxDepth) return;
  ++n->counting_mark;
  switch (n->kind) {
    // The kinds returning here are not descended into: some have no children in the union at all,
    // so reading left or right would misread other data.
    case DEMANGLE_NODE_NAME: case DEMANGLE_NODE_TEMPLATE_PARAM: case DEMANGLE_NODE_FUNCTION_PARAM:
    case DEMANGLE_NODE_STD_ABBREVIATION: case DEMANGLE_NODE_BUILTIN_TYPE: case DEMANGLE_NODE_RESERVED:
    case DEMANGLE_NODE_OPERATOR: case DEMANGLE_NODE_CHARACTER: case DEMANGLE_NODE_NUMBER:
    case DEMANGLE_NODE_UNNAMED_TYPE: case DEMANGLE_NODE_STRUCTURED_BINDING: case DEMANGLE_NODE_MODULE_NAME:
    case DEMANGLE_NODE_MODULE_PARTITION: case DEMANGLE_NODE_MODULE_INIT: case DEMANGLE_NODE_TEMPLATE_HEAD:
    case DEMANGLE_NODE_TYPE_PARM_DECL: case DEMANGLE_NODE_NONTYPE_PARM_DECL: case DEMANGLE_NODE_TEMPLATE_PARM_DECL:
    case DEMANGLE_NODE_PACK_PARM_DECL: case DEMANGLE_NODE_EXTENDED_BUILTIN_TYPE:
      return;
    // The kinds from here to the default argument keep their single subnode in a union member of
    // their own, not in the children pair.
    case DEMANGLE_NODE_CTOR: case DEMANGLE_NODE_DTOR:
      count_nodes(pr, n->u.ctor_dtor.name, depth + 1);
      return;
    case DEMANGLE_NODE_EXTENDED_OPERATOR:
      count_nodes(pr, n->u.extended_operator.name, depth + 1);
      return;
    case DEMANGLE_NODE_LAMBDA:
      count_nodes(pr, n->u.lambda.params, depth + 1);
      return;
    case DEMANGLE_NODE_DEFAULT_ARG:
      count_nodes(pr, n->u.default_arg.entity, depth + 1);
      return;
    case DEMANGLE_NODE_GLOBAL_CONSTRUCTORS: case DEMANGLE_NODE_GLOBAL_DESTRUCTORS: case DEMANGLE_NODE_FRIEND:
    case DEMANGLE_NODE_MODULE_ENTITY:
      count_nodes(pr, left(n), depth + 1);
      return;
    // Each template can be one entry of a template stack, so this count bounds the length of one
    // stack copy.
    case DEMANGLE_NODE_TEMPLATE:
      ++pr->count_templates;
      break;
    // The same condition makes print_reference save a scope, so the two tests must change
    // together. Otherwise the scope array may be sized too small and the printing fails.
    case DEMANGLE_NODE_LVALUE_REFERENCE: case DEMANGLE_NODE_RVALUE_REFERENCE:
      if (left(n) != nullptr && left(n)->kind == DEMANGLE_NODE_TEMPLATE_PARAM) ++pr->count_scopes;
      break;
    default:
      // An unknown kind gives no assurance that the union holds children, so it is not followed.
      if (n->kind < 0 || n->kind > DEMANGLE_NODE_EXTENDED_BUILTIN_TYPE) return;
      break;
  }
  count_nodes(pr, left(n), depth + 1);
  count_nodes(pr, right(n), depth + 1);
}

// The element `index` of a template argument list; the whole list for -1.
node *index_template_argument(node *args, long long index) {
  if (index < 0) return args;
  node *a = args;
  for (; a != nullptr; a = right(a)) {
    if (a->kind != DEMANGLE_NODE_TEMPLATE_ARG_LIST) return nullptr;
    // For index 2 in a list of int, char, bool the index falls to 1 at int and to 0 at char, and
    // the loop stops at bool, whose element is returned. An index past the end leaves a null and
    // gives null.
    if (index <= 0) break;
    --index;
  }
  if (a == nullptr || index != 0) return nullptr;
  return left(a);
}

// Resolves a parameter against the innermost template. Without one it fails the printing, while an
// index outside the argument list just returns null and leaves the reaction to the caller.
node *lookup_template_argument(printer *pr, const node *param) {
  if (pr->templates == nullptr || pr->templates->tmpl == nullptr) {
    fail(pr);
    return nullptr;
  }
  return index_template_argument(right(pr->templates->tmpl), param->u.number);
}

// Finds the argument list that decides how often a pack expansion repeats its pattern. The search
// runs depth first, left before right, and takes the first parameter bound to a list. A parameter
// bound to a single argument does not end the search in its siblings.
node *find_pack(printer *pr, node *n, int depth) {
  while (n != nullptr) {
    // Steps to the right count as depth too, so this also ends the loop on a cyclic chain.
    if (depth > 2 * kMaxDepth) return nullptr;
    switch (n->kind) {
      case DEMANGLE_NODE_TEMPLATE_PARAM: {
        node *a = lookup_template_argument(pr, n);
        return a != nullptr && a->kind == DEMANGLE_NODE_TEMPLATE_ARG_LIST ? a : nullptr;
      }
      // These either have no subnodes to search or, like a nested pack expansion, settle their own
      // packs and must not determine the length of the outer one.
      case DEMANGLE_NODE_NAME: case DEMANGLE_NODE_FUNCTION_PARAM: case DEMANGLE_NODE_STD_ABBREVIATION:
      case DEMANGLE_NODE_BUILTIN_TYPE: case DEMANGLE_NODE_OPERATOR: case DEMANGLE_NODE_CHARACTER:
      case DEMANGLE_NODE_NUMBER: case DEMANGLE_NODE_LAMBDA: case DEMANGLE_NODE_DEFAULT_ARG:
      case DEMANGLE_NODE_UNNAMED_TYPE: case DEMANGLE_NODE_TRANSACTION_CLONE:
      case DEMANGLE_NODE_NONTRANSACTION_CLONE: case DEMANGLE_NODE_PACK_EXPANSION:
      case DEMANGLE_NODE_EXTENDED_BUILTIN_TYPE:
        return nullptr;
      case DEMANGLE_NODE_CTOR: case DEMANGLE_NODE_DTOR:
        n = n->u.ctor_dtor.name;
        ++depth;
        continue;
      case DEMANGLE_NODE_EXTENDED_OPERATOR:
        n = n->u.extended_operator.name;
        ++depth;
        continue;
      default: {
        if (n->kind < 0 || n->kind > DEMANGLE_NODE_EXTENDED_BUILTIN_TYPE) return nullptr;
        node *found = find_pack(pr, left(n), depth + 1);
        if (found != nullptr) return found;
        // The right child is searched in the loop so that long lists cost no stack.
        n = right(n);
        ++depth;
        continue;
      }
    }
  }
  return nullptr;
}

// Bounded so that a cyclic list built by a caller cannot spin.
int pack_length(const node *pack) {
  int count = 0;
  // A list node without a left child represents an empty pack, so it ends the count; a pack
  // holding just that node has length 0.
  while (pack != nullptr && pack->kind == DEMANGLE_NODE_TEMPLATE_ARG_LIST && left(pack) != nullptr &&
         count < kMaxDepth * kMaxDepth) {
    ++count;
    pack = right(pack);
  }
  return count;
}

// Names, qualified names, initializer lists and function parameters stand bare, and everything
// else gets parentheses, since precedence is not tracked. The sum of the names a and b prints as
// a+b, while a literal 5 as operand prints as (5).
void print_subexpression(printer *pr, uint32_t options, node *n) {
  bool simple = n != nullptr && (n->kind == DEMANGLE_NODE_NAME || n->kind == DEMANGLE_NODE_QUALIFIED_NAME ||
                                 n->kind == DEMANGLE_NODE_INIT_LIST || n->kind == DEMANGLE_NODE_FUNCTION_PARAM);
  if (!simple) append_char(pr, '(');
  print_child(pr, options, n);
  if (!simple) append_char(pr, ')');
}

// Prints the bare symbol, such as +, for use inside an expression. Going through print_child
// instead would give the name of the operator function, operator+.
void print_operator(printer *pr, uint32_t options, node *op) {
  if (op != nullptr && op->kind == DEMANGLE_NODE_OPERATOR)
    append_text(pr, op->u.op->name, static_cast<size_t>(op->u.op->name_length));
  else
    print_child(pr, options, op);
}

// Decodes characters written as __U, hexadecimal digits and a closing underscore. For __U41_ the
// digits give 4 and then 4*16+1 = 65, so the letter A is written and i moves to the closing
// underscore. A sequence without digits, without the underscore or with a value of 256 or more is
// copied as it stands.
void print_java_name(printer *pr, const char *text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (i + 3 < length && text[i] == '_' && text[i + 1] == '_' && text[i + 2] == 'U') {
      int32_t j = i + 3;
      unsigned value = 0;
      // Stopping once the value reaches 256 also keeps a long run of digits from overflowing it.
      while (j < length && value < 256) {
        unsigned char c = static_cast<unsigned char>(text[j]);
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
        ++j;
      }
      if (j > i + 3 && j < length && text[j] == '_' && value < 256) {
        append_char(pr, static_cast<char>(value));
        i = j;
        continue;
      }
    }
    append_char(pr, text[i]);
  }
}

// Prints `inner` with `mod` pending on the modifier stack, then the
// modifier's text unless something further in printed it.
void print_pushed(printer *pr, uint32_t options, node *mod, node *inner);
void print_modifier(printer *pr, uint32_t options, node *mod);
void print_modifier_list(printer *pr, uint32_t options, modifier_record *records, bool suffix);
void print_function_type(printer *pr, uint32_t options, node *fn, modifier_record *records);
void print_array_type(printer *pr, uint32_t options, node *array, modifier_record *records);

// Declarators are written inside out, so a modifier cannot simply follow its type. For a pointer
// to a function taking char and returning int, the pointer is pushed here, the function type
// prints int, then finds the pending pointer and places it in parentheses, giving int (*)(char).
// The record is then marked, and nothing more is added here. For a plain int nobody takes the
// pointer, and it is appended as int*.
void print_pushed(printer *pr, uint32_t options, node *mod, node *inner) {
  modifier_record record{pr->modifiers, mod, 0, pr->templates};
  pr->modifiers = &record;
  print_child(pr, options, inner);
  if (!record.printed) print_modifier(pr, options, mod);
  pr->modifiers = record.next;
}

// Stored numbers count from zero, printed ones from one. The caller's pointer is moved on to the
// entity inside the default argument, because print_node has no text for the default-argument node
// itself.
void print_default_arg_scope(printer *pr, uint32_t options, node **entity) {
  if (*entity != nullptr && (*entity)->kind == DEMANGLE_NODE_DEFAULT_ARG) {
    append_string(pr, "{default arg#");
    append_number(pr, static_cast<long long>((*entity)->u.default_arg.number) + 1);
    append_string(pr, "}::");
    *entity = (*entity)->u.default_arg.entity;
  }
}

// Writes just the text of the modifier itself. What it applies to has been printed already or is
// printed by the caller, so the modified type is not visited here.
void print_modifier(printer *pr, uint32_t options, node *mod) {
  switch (mod->kind) {
    case DEMANGLE_NODE_RESTRICT: case DEMANGLE_NODE_RESTRICT_THIS: append_string(pr, " restrict"); return;
    case DEMANGLE_NODE_VOLATILE: case DEMANGLE_NODE_VOLATILE_THIS: append_string(pr, " volatile"); return;
    case DEMANGLE_NODE_CONST: case DEMANGLE_NODE_CONST_THIS: append_string(pr, " const"); return;
    case DEMANGLE_NODE_TRANSACTION_SAFE: append_string(pr, " transaction_safe"); return;
    case DEMANGLE_NODE_NOEXCEPT:
      append_string(pr, " noexcept");
      if (right(mod) != nullptr) {
        append_char(pr, '(');
        print_child(pr, options, right(mod));
        append_char(pr, ')');
      }
      return;
    case DEMANGLE_NODE_THROW_SPEC:
      append_string(pr, " throw");
      if (right(mod) != nullptr) {
        append_char(pr, '(');
        print_child(pr, options, right(mod));
        append_char(pr, ')');
      }
      return;
    case DEMANGLE_NODE_VENDOR_QUALIFIER:
      append_char(pr, ' ');
      print_child(pr, options, right(mod));
      return;
    case DEMANGLE_NODE_POINTER:
      // Java output has no pointer sign, so the pointer leaves no trace in the text.
      if (!(options & DEMANGLE_OPT_JAVA)) append_char(pr, '*');
      return;
    case DEMANGLE_NODE_LVALUE_REFERENCE: append_char(pr, '&'); return;
    case DEMANGLE_NODE_RVALUE_REFERENCE: append_string(pr, "&&"); return;
    case DEMANGLE_NODE_LVALUE_REF_THIS: append_string(pr, " &"); return;
    case DEMANGLE_NODE_RVALUE_REF_THIS: append_string(pr, " &&"); return;
    case DEMANGLE_NODE_EXPLICIT_OBJECT: return;
    case DEMANGLE_NODE_COMPLEX: append_string(pr, " _Complex"); return;
    case DEMANGLE_NODE_IMAGINARY: append_string(pr, " _Imaginary"); return;
    case DEMANGLE_NODE_MEMBER_POINTER:
      // Gives int A::* after a plain type but void (A::*)(int) inside the parentheses opened by
      // print_function_type.
      if (pr->last_char != '(') append_char(pr, ' ');
      print_child(pr, options, left(mod));
      append_string(pr, "::*");
      return;
    // Takes the name without its type; printing the whole node would start a second declaration in
    // the middle of this one.
    case DEMANGLE_NODE_TYPED_NAME: print_child(pr, options, left(mod)); return;
    case DEMANGLE_NODE_VECTOR_TYPE:
      append_string(pr, " __vector(");
      print_child(pr, options, left(mod));
      append_char(pr, ')');
      return;
    // Reached for plain names, which print_typed_name pushes like modifiers so that they land
    // between return type and parameters.
    default: print_child(pr, options, mod); return;
  }
}

// Prints the pending pieces from the innermost outwards. With suffix false, function qualifiers
// are passed over and stay unprinted, so that a second call with suffix true can put them after
// the parameter list, as in f(int) const.
void print_modifier_list(printer *pr, uint32_t options, modifier_record *records, bool suffix) {
  for (modifier_record *r = records; r != nullptr && !pr->failed; r = r->next) {
    if (r->printed) continue;
    if (!suffix && is_function_qualifier(r->mod->kind)) continue;
    // Marked before printing, because nested printing can walk the same list again.
    r->printed = 1;
    template_record *saved_templates = pr->templates;
    pr->templates = r->templates;
    node *mod = r->mod;
    // A function or array type has to wrap the pieces further out in its own syntax, so it
    // receives the rest of the list and this walk ends. That is how a function taking char and
    // returning a pointer to void(int) becomes void (*(char))(int).
    if (mod->kind == DEMANGLE_NODE_FUNCTION_TYPE) {
      print_function_type(pr, options, mod, r->next);
      pr->templates = saved_templates;
      return;
    }
    if (mod->kind == DEMANGLE_NODE_ARRAY_TYPE) {
      print_array_type(pr, options, mod, r->next);
      pr->templates = saved_templates;
      return;
    }
    if (mod->kind == DEMANGLE_NODE_LOCAL_NAME) {
      // The enclosing function has a signature of its own, which would otherwise absorb the pieces
      // still pending for the local entity.
      modifier_record *saved_modifiers = pr->modifiers;
      pr->modifiers = nullptr;
      print_child(pr, options, left(mod));
      pr->modifiers = saved_modifiers;
      append_string(pr, (options & DEMANGLE_OPT_JAVA) ? "." : "::");
      node *entity = right(mod);
      // Qualifiers around the entity are stepped over below, since print_typed_name has pushed
      // each as a separate record and they belong after the parameter list.
      print_default_arg_scope(pr, options, &entity);
      while (entity != nullptr && is_function_qualifier(entity->kind)) entity = left(entity);
      print_child(pr, options, entity);
      pr->templates = saved_templates;
      return;
    }
    print_modifier(pr, options, mod);
    pr->templates = saved_templates;
  }
}

// Writes everything of a function type except its return type: the pending pieces, the parameters
// and the trailing qualifiers. The loop looks for the first piece that binds to the function type
// as a whole, such as a pointer, which needs parentheses; a plain name needs none.
void print_function_type(printer *pr, uint32_t options, node *fn, modifier_record *records) {
  bool need_paren = false, need_space = false, explicit_object = false;
  for (modifier_record *r = records; r != nullptr; r = r->next) {
    if (r->printed) break;
    demangle_node_kind kind = r->mod->kind;
    if (kind == DEMANGLE_NODE_POINTER || kind == DEMANGLE_NODE_LVALUE_REFERENCE ||
        kind == DEMANGLE_NODE_RVALUE_REFERENCE) {
      need_paren = true;
      break;
    }
    if (is_cv_kind(kind) || kind == DEMANGLE_NODE_VENDOR_QUALIFIER || kind == DEMANGLE_NODE_COMPLEX ||
        kind == DEMANGLE_NODE_IMAGINARY || kind == DEMANGLE_NODE_MEMBER_POINTER) {
      need_paren = true;
      need_space = true;
      break;
    }
    if (kind == DEMANGLE_NODE_EXPLICIT_OBJECT) explicit_object = true;
  }
  if (need_paren) {
    // After an opening parenthesis or a star no space is wanted, and the test on the next line
    // avoids doubling one that the caller has just written.
    if (!need_space && pr->last_char != '(' && pr->last_char != '*') need_space = true;
    if (need_space && pr->last_char != ' ') append_char(pr, ' ');
    append_char(pr, '(');
  }
  // The parameters are types of their own and must not pick up modifiers meant for this function,
  // so the stack is empty until the end. The pieces that do belong here are passed as `records`
  // instead.
  modifier_record *saved = pr->modifiers;
  pr->modifiers = nullptr;
  print_modifier_list(pr, options, records, false);
  if (need_paren) append_char(pr, ')');
  append_char(pr, '(');
  if (explicit_object) append_string(pr, "this ");
  if (right(fn) != nullptr) print_child(pr, options, right(fn));
  append_char(pr, ')');
  print_modifier_list(pr, options, records, true);
  pr->modifiers = saved;
}

// A pointer to an array of three int gives int (*) [3], with parentheses because the first pending
// piece is not an array. For nested arrays the outer bound is printed first by the modifier list
// and brings its own space, so the inner one adds none: int [2][3].
void print_array_type(printer *pr, uint32_t options, node *array, modifier_record *records) {
  bool need_space = true;
  if (records != nullptr) {
    bool need_paren = false;
    for (modifier_record *r = records; r != nullptr; r = r->next) {
      if (r->printed) continue;
      if (r->mod->kind == DEMANGLE_NODE_ARRAY_TYPE) {
        need_space = false;
      } else {
        need_paren = true;
        need_space = true;
      }
      break;
    }
    if (need_paren) append_string(pr, " (");
    print_modifier_list(pr, options, records, false);
    if (need_paren) append_char(pr, ')');
  }
  if (need_space) append_char(pr, ' ');
  append_char(pr, '[');
  // An array of unknown bound has no left child and prints as empty brackets.
  if (left(array) != nullptr) print_child(pr, options, left(array));
  append_char(pr, ']');
}

// Qualifiers on an array belong to its elements, so those pending directly outside are moved in
// front of the array. A const array of three int prints int, then const from the copied record,
// then the bound: int const [3].
void print_array_node(printer *pr, uint32_t options, node *array) {
  modifier_record records[4];
  modifier_record *saved = pr->modifiers;
  records[0] = {saved, array, 0, pr->templates};
  pr->modifiers = &records[0];
  int count = 1;
  for (modifier_record *below = saved; below != nullptr; below = below->next) {
    if (below->printed) continue;
    if (!is_cv_kind(below->mod->kind)) break;
    // Room for the array and three qualifiers; a longer run fails the printing.
    if (count >= 4) {
      fail(pr);
      pr->modifiers = saved;
      return;
    }
    // A copy is linked instead of the original so that the outer list keeps its own links. Marking
    // the original as printed keeps it from appearing a second time outside the array.
    records[count] = *below;
    records[count].next = pr->modifiers;
    pr->modifiers = &records[count];
    below->printed = 1;
    ++count;
  }
  print_child(pr, options, right(array));
  pr->modifiers = saved;
  // The element type printed the array itself, and the walk reached the copied qualifiers, which
  // lie further in, before it.
  if (records[0].printed) return;
  while (count > 1) {
    --count;
    print_modifier(pr, options, records[count].mod);
  }
  print_array_type(pr, options, array, pr->modifiers);
}

// Prints a declaration by pushing its name as a modifier and then printing its type. For a
// function f taking char and returning int, the type writes int, takes f from the stack and adds
// the parameters: int f(char). Function qualifiers wrapped around the name become records of their
// own, and name and qualifiers together must fit in four.
void print_typed_name(printer *pr, uint32_t options, node *n) {
  modifier_record *saved = pr->modifiers;
  // The declaration starts afresh; modifiers pending outside do not apply to its type.
  pr->modifiers = nullptr;
  modifier_record records[4];
  int count = 0;
  node *name = left(n);
  for (;;) {
    if (name == nullptr || count >= 4) {
      fail(pr);
      pr->modifiers = saved;
      return;
    }
    records[count] = {pr->modifiers, name, 0, pr->templates};
    pr->modifiers = &records[count];
    ++count;
    if (!is_function_qualifier(name->kind)) break;
    name = left(name);
  }
  // For an entity local to a function the qualifiers sit inside the local name, on its right side.
  // They are lifted out here so that they follow the parameter list rather than the entity's name.
  if (name->kind == DEMANGLE_NODE_LOCAL_NAME) {
    node *entity = right(name);
    if (entity != nullptr && entity->kind == DEMANGLE_NODE_DEFAULT_ARG) entity = entity->u.default_arg.entity;
    // Null enters the loop on purpose, so that one check inside handles both a missing entity and
    // too many qualifiers.
    while (entity == nullptr || is_function_qualifier(entity->kind)) {
      if (entity == nullptr || count >= 4) {
        fail(pr);
        pr->modifiers = saved;
        return;
      }
      // The qualifier goes just below the name's record, which stays innermost.
      records[count] = records[count - 1];
      records[count].next = &records[count - 1];
      pr->modifiers = &records[count];
      records[count - 1] = {records[count - 1].next, entity, 0, pr->templates};
      ++count;
      entity = left(entity);
    }
    // A member template of a local class applies to the function type too.
    name = entity;
  }
  template_record record{nullptr, nullptr};
  bool pushed = false;
  // The signature of a template function refers to the function's own arguments, so the template
  // has to be on the stack while the type is printed.
  if (name->kind == DEMANGLE_NODE_TEMPLATE) {
    record = {pr->templates, name};
    pr->templates = &record;
    pushed = true;
    node *args = right(name);
    if (args != nullptr && args->kind == DEMANGLE_NODE_CONSTRAINTS) {
      // The requires-clause follows the parameter list.
      name->u.children.right = left(args);
      // The constraints node now wraps the function type and prints its requires-clause after it.
      // The change stays in the tree: a later printing finds no constraints among the arguments
      // and prints the type through the wrapper, with the same result.
      args->u.children.left = right(n);
      n->u.children.right = args;
    }
  }
  print_child(pr, options, right(n));
  if (pushed) pr->templates = record.next;
  // A type that is not a function or array takes nothing from the stack, so the pieces are added
  // after it, the name first and then its qualifiers.
  while (count > 0) {
    --count;
    if (!records[count].printed) {
      append_char(pr, ' ');
      print_modifier(pr, options, records[count].mod);
    }
  }
  pr->modifiers = saved;
}

void print_function_type_node(printer *pr, uint32_t options, node *fn) {
  // Both options concern this function type alone. They are cleared for everything below, so a
  // function pointer among the parameters still shows its return type in the usual place.
  uint32_t inner = options & ~(DEMANGLE_OPT_RETURN_POSTFIX | DEMANGLE_OPT_RETURN_DROP);
  if (options & DEMANGLE_OPT_RETURN_POSTFIX) {
    // With the postfix option the return type follows the parameter list directly, with no
    // separator.
    print_function_type(pr, inner, fn, pr->modifiers);
    if (left(fn) != nullptr) print_child(pr, inner, left(fn));
    return;
  }
  if ((options & DEMANGLE_OPT_RETURN_DROP) || left(fn) == nullptr) {
    print_function_type(pr, inner, fn, pr->modifiers);
    return;
  }
  // The function type itself is pending while its return type is printed. If that return type is a
  // function pointer, the rest of this function must go inside its parentheses, and the record is
  // then already printed on return.
  modifier_record record{pr->modifiers, fn, 0, pr->templates};
  pr->modifiers = &record;
  print_child(pr, inner, left(fn));
  pr->modifiers = record.next;
  if (record.printed) return;
  append_char(pr, ' ');
  print_function_type(pr, inner, fn, pr->modifiers);
}

// Tells whether printing is already inside `sub`, or inside an outer occurrence of `self`. The
// first record of the path is the current visit to `self` and does not count as such an
// occurrence.
bool component_stack_holds(const printer *pr, const node *sub, const node *self) {
  for (const component_record *c = pr->components; c != nullptr; c = c->parent) {
    if (c->n == sub) return true;
    if (c->n == self && c != pr->components) return true;
  }
  return false;
}

// Makes room for one more scope, doubling from 8 up to the counted limit. Growth may move the
// array, so a pointer to a scope must not be kept across nested printing. If realloc fails, the
// old array stays in place and is freed at the end.
bool ensure_scopes(printer *pr) {
  if (pr->scopes_used < pr->scopes_allocated) return true;
  if (pr->scopes_used >= pr->scopes_capacity) return false;
  int32_t size = pr->scopes_allocated ? pr->scopes_allocated * 2 : 8;
  if (size > pr->scopes_capacity) size = pr->scopes_capacity;
  void *grown = std::realloc(pr->scopes, static_cast<size_t>(size) * sizeof(saved_scope));
  if (grown == nullptr) return false;
  pr->scopes = static_cast<saved_scope *>(grown);
  pr->scopes_allocated = size;
  return true;
}

// Copies of the template stack live in blocks that never move: saved
// scopes and the frames of enclosing nodes point into them.
struct copy_block {
  copy_block *next;
  int32_t used;
  // The records are not initialised on allocation; copy_template_stack fills in both fields of
  // each one it takes.
  template_record records[64];
};

template_record *new_copy(printer *pr) {
  // The capacity is the number of templates times the number of scopes, as counted beforehand.
  // Going beyond it is reported like exhausted memory, with null.
  if (pr->copies_used >= pr->copies_capacity) return nullptr;
  if (pr->copies == nullptr || pr->copies->used == 64) {
    copy_block *block = static_cast<copy_block *>(std::malloc(sizeof(copy_block)));
    if (block == nullptr) return nullptr;
    block->next = pr->copies;
    block->used = 0;
    pr->copies = block;
  }
  ++pr->copies_used;
  return &pr->copies->records[pr->copies->used++];
}

// Keeps the order of the stack, innermost first, by appending through the address of the last next
// field. Copies made before a failure remain in their blocks and are released with them. An empty
// stack gives a null copy and still succeeds.
bool copy_template_stack(printer *pr, template_record **out) {
  template_record **slot = out;
  *out = nullptr;
  for (template_record *t = pr->templates; t != nullptr; t = t->next) {
    template_record *copy = new_copy(pr);
    if (copy == nullptr) return false;
    copy->tmpl = t->tmpl;
    copy->next = nullptr;
    *slot = copy;
    slot = &copy->next;
  }
  return true;
}

void print_reference(printer *pr, uint32_t options, node *ref) {
  node *sub = left(ref);
  template_record *saved_templates = pr->templates;
  bool replaced = false;
  // A substituted reference to a template parameter may be met again where another template stack
  // is current. The first meeting saves the stack and later ones restore it, so the parameter
  // keeps resolving to the same argument.
  if (pr->lambda_params == 0 && sub != nullptr && sub->kind == DEMANGLE_NODE_TEMPLATE_PARAM) {
    saved_scope *scope = nullptr;
    for (int32_t i = 0; i < pr->scopes_used; ++i)
      if (pr->scopes[i].container == sub) scope = &pr->scopes[i];
    if (scope == nullptr) {
      if (!ensure_scopes(pr)) {
        fail(pr);
        return;
      }
      template_record *copy = nullptr;
      if (!copy_template_stack(pr, &copy)) {
        fail(pr);
        return;
      }
      // The copy is stored on the first meeting, when the current stack is the right one and needs
      // no replacement.
      pr->scopes[pr->scopes_used++] = {sub, copy};
    } else if (!component_stack_holds(pr, sub, ref)) {
      // Done just when printing is not already inside the parameter or this reference; in that
      // case the current stack stays in force.
      pr->templates = scope->templates;
      replaced = true;
    }
    node *a = lookup_template_argument(pr, sub);
    // The argument is a pack, so the element selected by the surrounding expansion is taken.
    if (a != nullptr && a->kind == DEMANGLE_NODE_TEMPLATE_ARG_LIST) a = index_template_argument(a, pr->pack_index);
    if (a == nullptr) {
      fail(pr);
      pr->templates = saved_templates;
      return;
    }
    sub = a;
  }
  node *mod = ref;
  node *inner = sub;
  if (sub != nullptr) {
    // Collapses a reference to a reference into one. If T is int&, then T&& takes the inner node
    // and prints int&. If T is int&&, then T& keeps the outer node and skips the inner one, again
    // int&. Two rvalue references give int&&.
    if (sub->kind == DEMANGLE_NODE_LVALUE_REFERENCE || sub->kind == ref->kind) {
      mod = sub;
      inner = left(sub);
    } else if (sub->kind == DEMANGLE_NODE_RVALUE_REFERENCE) {
      inner = left(sub);
    }
  }
  print_pushed(pr, options, mod, inner);
  if (replaced) pr->templates = saved_templates;
}

// Drops a qualifier that is already pending. const T with T being int const would otherwise print
// the word twice. The search covers just the unbroken run of pending qualifiers, because one
// beyond a pointer applies to a different type.
void print_cv_qualifier(printer *pr, uint32_t options, node *n) {
  for (modifier_record *r = pr->modifiers; r != nullptr; r = r->next) {
    if (r->printed) continue;
    if (!is_cv_kind(r->mod->kind)) break;
    if (r->mod->kind == n->kind) {
      print_child(pr, options, left(n));
      return;
    }
  }
  print_pushed(pr, options, n, left(n));
}

void print_template_param(printer *pr, uint32_t options, node *n) {
  long long index = n->u.number;
  if (pr->lambda_params != 0) {
    // With two declared parameters lambda_params is 3 inside the parameter list, so indexes 0 and
    // 1 name declarations and index 2 prints as auto:3. Without a template head it is 1, and index
    // 0 already gives auto:1.
    if (index < pr->lambda_params - 1) {
      node *head = pr->templates ? pr->templates->tmpl : nullptr;
      node *decl = head && head->kind == DEMANGLE_NODE_TEMPLATE_HEAD ? left(head) : nullptr;
      for (long long i = 0; decl != nullptr && i < index; ++i) decl = right(decl);
      if (decl != nullptr && decl->kind == DEMANGLE_NODE_PACK_PARM_DECL) decl = left(decl);
      if (decl == nullptr) {
        fail(pr);
        return;
      }
      const char *prefix = decl->kind == DEMANGLE_NODE_TYPE_PARM_DECL       ? "$T"
                           : decl->kind == DEMANGLE_NODE_NONTYPE_PARM_DECL  ? "$N"
                           : decl->kind == DEMANGLE_NODE_TEMPLATE_PARM_DECL ? "$TT"
                                                                            : nullptr;
      if (prefix == nullptr) {
        fail(pr);
        return;
      }
      append_string(pr, prefix);
      append_number(pr, index);
    } else {
      append_string(pr, "auto:");
      // Adding in unsigned arithmetic keeps the largest index from overflowing a signed type.
      append_number(pr, static_cast<long long>(static_cast<unsigned long long>(index) + 1));
    }
    return;
  }
  node *a = lookup_template_argument(pr, n);
  // A parameter bound to a pack stands for one element here, chosen by print_pack_expansion, or
  // for the whole list when pack_index is -1.
  if (a != nullptr && a->kind == DEMANGLE_NODE_TEMPLATE_ARG_LIST) a = index_template_argument(a, pr->pack_index);
  if (a == nullptr) {
    fail(pr);
    return;
  }
  // The argument may refer to an enclosing template.
  template_record *held = pr->templates;
  pr->templates = held->next;
  print_child(pr, options, a);
  pr->templates = held;
}

// Writes the invented name of a lambda's template parameter. Prefix and position must agree with
// print_template_param, which prints the uses of the same parameter.
void print_lambda_decl_name(printer *pr, const node *decl, int position) {
  if (decl->kind == DEMANGLE_NODE_PACK_PARM_DECL) decl = left(decl);
  const char *prefix = nullptr;
  if (decl != nullptr) {
    if (decl->kind == DEMANGLE_NODE_TYPE_PARM_DECL) prefix = "$T";
    else if (decl->kind == DEMANGLE_NODE_NONTYPE_PARM_DECL) prefix = "$N";
    else if (decl->kind == DEMANGLE_NODE_TEMPLATE_PARM_DECL) prefix = "$TT";
  }
  if (prefix == nullptr) {
    fail(pr);
    return;
  }
  append_string(pr, prefix);
  append_number(pr, position);
}

void print_lambda(printer *pr, uint32_t options, node *n) {
  append_string(pr, "{lambda");
  // Lambdas can nest, so the count of the outer one is put aside and restored after the
  // parameters.
  int32_t saved_count = pr->lambda_params;
  pr->lambda_params = 0;
  node *first = n->u.lambda.params;
  bool has_head = first != nullptr && first->kind == DEMANGLE_NODE_TEMPLATE_HEAD;
  // The head takes the place of a template on the stack, where print_template_param looks for the
  // declarations. Without a head a null entry hides the enclosing templates.
  template_record record{pr->templates, has_head ? first : nullptr};
  pr->templates = &record;
  node *params = first;
  if (has_head) {
    append_char(pr, '<');
    int position = 0;
    for (node *decl = left(first); decl != nullptr && !pr->failed; decl = right(decl)) {
      if (position > 0) append_string(pr, ", ");
      // Raised before the declaration is printed, so a declaration can refer by name to those
      // before it but not to itself.
      ++pr->lambda_params;
      print_child(pr, options, decl);
      append_char(pr, ' ');
      print_lambda_decl_name(pr, decl, position);
      ++position;
    }
    append_char(pr, '>');
    params = right(first);
  }
  // The extra one keeps the count above zero in a lambda without a head, which is what marks the
  // parameters as belonging to a lambda.
  ++pr->lambda_params;
  append_char(pr, '(');
  print_child(pr, options, params);
  pr->lambda_params = saved_count;
  pr->templates = record.next;
  append_string(pr, ")#");
  append_number(pr, static_cast<long long>(n->u.lambda.number) + 1);
  append_char(pr, '}');
}

// Repeats the pattern once for each element of the pack it contains. With a pack of int and char,
// the pattern T* gives int*, char*, and an empty pack gives nothing. If no pack can be found, or
// inside a lambda signature, the pattern is printed once, followed by an ellipsis.
void print_pack_expansion(printer *pr, uint32_t options, node *n) {
  node *pattern = left(n);
  node *pack = pr->lambda_params == 0 ? find_pack(pr, pattern, 0) : nullptr;
  if (pack == nullptr) {
    print_subexpression(pr, options, pattern);
    append_string(pr, "...");
    return;
  }
  int length = pack_length(pack);
  for (int i = 0; i < length && !pr->failed; ++i) {
    pr->pack_index = i;
    print_child(pr, options, pattern);
    if (i < length - 1) append_string(pr, ", ");
  }
}

// Whether the rest of the list yields any text is known only after printing it, since it may be an
// empty pack. The separator is therefore written first and withdrawn if nothing followed.
void print_list(printer *pr, uint32_t options, node *n) {
  if (left(n) != nullptr) print_child(pr, options, left(n));
  if (right(n) == nullptr) return;
  // Both characters of the separator must stay in the buffer to be withdrawn. With at most 253
  // characters before them the buffer reaches 255 at most, and no flush comes between.
  if (pr->length >= 254) flush(pr);
  append_string(pr, ", ");
  size_t length = pr->length;
  size_t total = pr->total_output;
  unsigned long flushes = pr->flush_count;
  print_child(pr, options, right(n));
  if (pr->length == length && pr->flush_count == flushes && length >= 2) {
    // For example, a length of 10 became 12 with the separator and falls back to 10.
    pr->length -= 2;
    pr->total_output = total - 2;
  }
}

void print_template(printer *pr, uint32_t options, node *n) {
  node *saved_current = pr->current_template;
  modifier_record *saved_modifiers = pr->modifiers;
  pr->current_template = n;
  // Modifiers pending for the template as a whole must not be absorbed by a function or array type
  // among its arguments.
  pr->modifiers = nullptr;
  node *name = left(n);
  if ((options & DEMANGLE_OPT_JAVA) && name != nullptr && name->kind == DEMANGLE_NODE_NAME &&
      name->u.name.length == 6 && std::memcmp(name->u.name.text, "JArray", 6) == 0) {
    print_child(pr, options, right(n));
    append_string(pr, "[]");
  } else {
    print_child(pr, options, name);
    // Keeps the angle bracket apart from an operator name ending in one, as in operator< <int>.
    // The same is done at the end, so nested templates close as A<B<int> >.
    if (pr->last_char == '<') append_char(pr, ' ');
    append_char(pr, '<');
    print_child(pr, options, right(n));
    if (pr->last_char == '>') append_char(pr, ' ');
    append_char(pr, '>');
  }
  pr->modifiers = saved_modifiers;
  pr->current_template = saved_current;
}

void print_unary(printer *pr, uint32_t options, node *n) {
  node *op = left(n);
  node *operand = right(n);
  if (op == nullptr) {
    fail(pr);
    return;
  }
  if (op->kind == DEMANGLE_NODE_CAST) {
    append_char(pr, '(');
    print_child(pr, options, left(op));
    append_char(pr, ')');
    print_subexpression(pr, options, operand);
    return;
  }
  if (op->kind != DEMANGLE_NODE_OPERATOR) {
    print_child(pr, options, op);
    print_subexpression(pr, options, operand);
    return;
  }
  // The address of a member function is written with its qualified name alone, as in &A::f,
  // without the parameter types.
  if (code_is(op, "ad") && operand != nullptr && operand->kind == DEMANGLE_NODE_TYPED_NAME && left(operand) != nullptr &&
      left(operand)->kind == DEMANGLE_NODE_QUALIFIED_NAME && right(operand) != nullptr &&
      right(operand)->kind == DEMANGLE_NODE_FUNCTION_TYPE)
    operand = left(operand);
  // An operand pair under a unary operator marks the postfix form, so the operator follows its
  // operand.
  if (operand != nullptr && operand->kind == DEMANGLE_NODE_BINARY_OPERANDS) {
    print_subexpression(pr, options, left(operand));
    print_operator(pr, options, op);
    return;
  }
  // The size of a pack is known at this point, so its number of elements is printed in place of
  // the expression; it is 0 if no pack is found.
  if (code_is(op, "sZ")) {
    append_number(pr, pack_length(find_pack(pr, operand, 0)));
    return;
  }
  // Counts the captured arguments. A pack expansion adds the length of its pack and any other
  // argument adds one, so int followed by an expansion of two elements gives 3.
  if (code_is(op, "sP")) {
    int count = 0;
    int links = 0;
    for (node *a = operand; a != nullptr && a->kind == DEMANGLE_NODE_TEMPLATE_ARG_LIST && links < kMaxDepth * kMaxDepth;
         a = right(a), ++links) {
      node *arg = left(a);
      if (arg == nullptr) continue;
      if (arg->kind == DEMANGLE_NODE_PACK_EXPANSION)
        count += pack_length(find_pack(pr, left(arg), 0));
      else
        ++count;
    }
    append_number(pr, count);
    return;
  }
  print_operator(pr, options, op);
  if (code_is(op, "gs")) {
    print_child(pr, options, operand);
  } else if (code_is(op, "st") || code_is(op, "nx")) {
    append_char(pr, '(');
    print_child(pr, options, operand);
    append_char(pr, ')');
  } else {
    print_subexpression(pr, options, operand);
  }
}

bool is_fold(const node *op) {
  return code_is(op, "fl") || code_is(op, "fr") || code_is(op, "fL") || code_is(op, "fR");
}

bool is_selector(const node *op) { return code_is(op, "di") || code_is(op, "dx") || code_is(op, "dX"); }

// Recognises a designator that directly follows another one, so that print_selector writes the
// equals sign once, after the last.
bool is_selector_expression(const node *n) {
  if (n == nullptr) return false;
  if (n->kind == DEMANGLE_NODE_BINARY) return code_is(left(n), "di") || code_is(left(n), "dx");
  if (n->kind == DEMANGLE_NODE_TERNARY) return code_is(left(n), "dX");
  return false;
}

// Fold expressions: `first` is the fold's operator, then one or two operands.
void print_fold(printer *pr, uint32_t options, node *op, node *fold_op, node *a, node *b) {
  int32_t saved_index = pr->pack_index;
  // Within a fold a parameter pack stands for all its elements at once, not for the one an
  // enclosing expansion has selected.
  pr->pack_index = -1;
  if (code_is(op, "fl")) {
    append_string(pr, "(...");
    print_operator(pr, options, fold_op);
    print_subexpression(pr, options, a);
    append_char(pr, ')');
  } else if (code_is(op, "fr")) {
    append_char(pr, '(');
    print_subexpression(pr, options, a);
    print_operator(pr, options, fold_op);
    append_string(pr, "...)");
  } else {
    append_char(pr, '(');
    print_subexpression(pr, options, a);
    print_operator(pr, options, fold_op);
    append_string(pr, "...");
    print_operator(pr, options, fold_op);
    print_subexpression(pr, options, b);
    append_char(pr, ')');
  }
  pr->pack_index = saved_index;
}

// Designated initializers: ".member=", "[index]=", "[low ... high]=".
void print_selector(printer *pr, uint32_t options, node *op, node *first, node *second) {
  bool member = code_is(op, "di");
  append_char(pr, member ? '.' : '[');
  print_child(pr, options, first);
  if (code_is(op, "dX")) {
    append_string(pr, " ... ");
    if (second == nullptr) {
      fail(pr);
      return;
    }
    print_child(pr, options, left(second));
    second = right(second);
  }
  if (!member) append_char(pr, ']');
  if (is_selector_expression(second)) {
    print_child(pr, options, second);
  } else {
    append_char(pr, '=');
    print_subexpression(pr, options, second);
  }
}

void print_binary(printer *pr, uint32_t options, node *n) {
  node *op = left(n);
  node *operands = right(n);
  if (op == nullptr || operands == nullptr || operands->kind != DEMANGLE_NODE_BINARY_OPERANDS ||
      op->kind != DEMANGLE_NODE_OPERATOR) {
    fail(pr);
    return;
  }
  node *lhs = left(operands);
  node *rhs = right(operands);
  // The named casts put the type in angle brackets and the expression in parentheses, so the
  // general form below does not fit them.
  if (code_is(op, "cc") || code_is(op, "dc") || code_is(op, "rc") || code_is(op, "sc")) {
    print_operator(pr, options, op);
    append_char(pr, '<');
    print_child(pr, options, lhs);
    append_string(pr, ">(");
    print_child(pr, options, rhs);
    append_char(pr, ')');
    return;
  }
  if (is_fold(op)) {
    print_fold(pr, options, op, lhs, rhs, nullptr);
    return;
  }
  if (is_selector(op)) {
    print_selector(pr, options, op, lhs, rhs);
    return;
  }
  // An expression with > as its operator may be a template argument, where the sign would read as
  // the end of the list, so the whole expression gets parentheses of its own.
  bool greater = op->u.op->name_length == 1 && op->u.op->name[0] == '>';
  if (greater) append_char(pr, '(');
  // The callee is printed by name; its parameter types would look like a first list of arguments.
  if (code_is(op, "cl") && lhs != nullptr && lhs->kind == DEMANGLE_NODE_TYPED_NAME) {
    if (right(lhs) == nullptr || right(lhs)->kind != DEMANGLE_NODE_FUNCTION_TYPE) {
      fail(pr);
      return;
    }
    print_subexpression(pr, options, left(lhs));
  } else {
    print_subexpression(pr, options, lhs);
  }
  if (code_is(op, "ix")) {
    append_char(pr, '[');
    print_child(pr, options, rhs);
    append_char(pr, ']');
  } else if (code_is(op, "cl")) {
    // The argument list is not one of the kinds that stay bare, so print_subexpression supplies
    // the parentheses of the call.
    print_subexpression(pr, options, rhs);
  } else {
    print_operator(pr, options, op);
    print_subexpression(pr, options, rhs);
  }
  if (greater) append_char(pr, ')');
}

// The three operands hang in two nested pairs: the first operand and the rest, then the second and
// the third. The shape is checked before anything is read from it.
void print_ternary(printer *pr, uint32_t options, node *n) {
  node *op = left(n);
  node *first = right(n);
  if (op == nullptr || op->kind != DEMANGLE_NODE_OPERATOR || first == nullptr ||
      first->kind != DEMANGLE_NODE_TERNARY_FIRST || right(first) == nullptr ||
      right(first)->kind != DEMANGLE_NODE_TERNARY_REST) {
    fail(pr);
    return;
  }
  node *a = left(first);
  node *rest = right(first);
  node *b = left(rest);
  node *c = right(rest);
  if (is_fold(op)) {
    print_fold(pr, options, op, a, b, c);
    return;
  }
  if (is_selector(op)) {
    print_selector(pr, options, op, a, rest);
    return;
  }
  if (code_is(op, "qu")) {
    print_subexpression(pr, options, a);
    append_char(pr, '?');
    print_subexpression(pr, options, b);
    append_string(pr, " : ");
    print_subexpression(pr, options, c);
    return;
  }
  // Operators not handled above are printed as a new expression, with placement arguments, type
  // and optional initializer. An empty placement list has no left child and is left out.
  append_string(pr, "new ");
  if (a != nullptr && left(a) != nullptr) {
    print_subexpression(pr, options, a);
    append_char(pr, ' ');
  }
  print_child(pr, options, b);
  if (c != nullptr) print_subexpression(pr, options, c);
}

// Integer types are shown by a suffix, so an unsigned 5 prints as 5u, and bool as false or true.
// Other literals put the type in front, as in (char)97, and so does a bool that is negative or not
// a single 0 or 1.
void print_literal(printer *pr, uint32_t options, node *n) {
  node *type = left(n);
  node *value = right(n);
  bool negative = n->kind == DEMANGLE_NODE_NEGATIVE_LITERAL;
  demangle_print_class print = DEMANGLE_PRINT_DEFAULT;
  if (type != nullptr && type->kind == DEMANGLE_NODE_BUILTIN_TYPE) {
    print = type->u.builtin->print;
    if (value != nullptr && value->kind == DEMANGLE_NODE_NAME) {
      // Indexed by the print class, so the entries must follow the order of the enumerators in the
      // header.
      static const char *const suffixes[] = {"", "", "u", "l", "ul", "ll", "ull"};
      if (print >= DEMANGLE_PRINT_INT && print <= DEMANGLE_PRINT_UNSIGNED_LONG_LONG) {
        if (negative) append_char(pr, '-');
        print_child(pr, options, value);
        append_string(pr, suffixes[print]);
        return;
      }
      if (print == DEMANGLE_PRINT_BOOL && !negative && value->u.name.length == 1 &&
          (value->u.name.text[0] == '0' || value->u.name.text[0] == '1')) {
        append_string(pr, value->u.name.text[0] == '0' ? "false" : "true");
        return;
      }
    }
  }
  append_char(pr, '(');
  print_child(pr, options, type);
  append_char(pr, ')');
  if (negative) append_char(pr, '-');
  // A floating value is printed as it was encoded, without conversion; the brackets set it apart
  // from an ordinary number.
  if (print == DEMANGLE_PRINT_FLOAT) append_char(pr, '[');
  print_child(pr, options, value);
  if (print == DEMANGLE_PRINT_FLOAT) append_char(pr, ']');
}

void print_prefixed(printer *pr, uint32_t options, const char *prefix, node *child) {
  append_string(pr, prefix);
  print_child(pr, options, child);
}

// Dispatches on the kind of node. It is called by print_child, which has already checked the
// limits and put the node on the path, so other code should go through print_child too.
void print_node(printer *pr, uint32_t options, node *n) {
  if (pr->failed) return;
  if (n == nullptr) {
    fail(pr);
    return;
  }
  const bool java = (options & DEMANGLE_OPT_JAVA) != 0;
  switch (n->kind) {
    case DEMANGLE_NODE_NAME:
      if (java)
        print_java_name(pr, n->u.name.text, n->u.name.length);
      else
        append_text(pr, n->u.name.text, static_cast<size_t>(n->u.name.length));
      return;
    case DEMANGLE_NODE_QUALIFIED_NAME:
    case DEMANGLE_NODE_LOCAL_NAME: {
      print_child(pr, options, left(n));
      append_string(pr, java ? "." : "::");
      node *entity = right(n);
      print_default_arg_scope(pr, options, &entity);
      print_child(pr, options, entity);
      return;
    }
    case DEMANGLE_NODE_TYPED_NAME: print_typed_name(pr, options, n); return;
    case DEMANGLE_NODE_TEMPLATE: print_template(pr, options, n); return;
    case DEMANGLE_NODE_TEMPLATE_PARAM: print_template_param(pr, options, n); return;
    case DEMANGLE_NODE_FUNCTION_PARAM:
      // Number 0 stands for the object itself; other numbers are printed unchanged.
      if (n->u.number == 0) {
        append_string(pr, "this");
      } else {
        append_string(pr, "{parm#");
        append_number(pr, n->u.number);
        append_char(pr, '}');
      }
      return;
    case DEMANGLE_NODE_CTOR: print_child(pr, options, n->u.ctor_dtor.name); return;
    case DEMANGLE_NODE_DTOR:
      append_char(pr, '~');
      print_child(pr, options, n->u.ctor_dtor.name);
      return;
    case DEMANGLE_NODE_VTABLE: print_prefixed(pr, options, "vtable for ", left(n)); return;
    case DEMANGLE_NODE_VTT: print_prefixed(pr, options, "VTT for ", left(n)); return;
    case DEMANGLE_NODE_CONSTRUCTION_VTABLE:
      print_prefixed(pr, options, "construction vtable for ", left(n));
      print_prefixed(pr, options, "-in-", right(n));
      return;
    case DEMANGLE_NODE_TYPEINFO: print_prefixed(pr, options, "typeinfo for ", left(n)); return;
    case DEMANGLE_NODE_TYPEINFO_NAME: print_prefixed(pr, options, "typeinfo name for ", left(n)); return;
    case DEMANGLE_NODE_TYPEINFO_FN: print_prefixed(pr, options, "typeinfo fn for ", left(n)); return;
    case DEMANGLE_NODE_THUNK: print_prefixed(pr, options, "non-virtual thunk to ", left(n)); return;
    case DEMANGLE_NODE_VIRTUAL_THUNK: print_prefixed(pr, options, "virtual thunk to ", left(n)); return;
    case DEMANGLE_NODE_COVARIANT_THUNK: print_prefixed(pr, options, "covariant return thunk to ", left(n)); return;
    case DEMANGLE_NODE_JAVA_CLASS: print_prefixed(pr, options, "java Class for ", left(n)); return;
    case DEMANGLE_NODE_GUARD_VARIABLE: print_prefixed(pr, options, "guard variable for ", left(n)); return;
    case DEMANGLE_NODE_TLS_INIT: print_prefixed(pr, options, "TLS init function for ", left(n)); return;
    case DEMANGLE_NODE_TLS_WRAPPER: print_prefixed(pr, options, "TLS wrapper function for ", left(n)); return;
    case DEMANGLE_NODE_REFERENCE_TEMPORARY:
      print_prefixed(pr, options, "reference temporary #", right(n));
      print_prefixed(pr, options, " for ", left(n));
      return;
    case DEMANGLE_NODE_HIDDEN_ALIAS: print_prefixed(pr, options, "hidden alias for ", left(n)); return;
    case DEMANGLE_NODE_STD_ABBREVIATION:
      append_text(pr, n->u.name.text, static_cast<size_t>(n->u.name.length));
      return;
    case DEMANGLE_NODE_RESTRICT: case DEMANGLE_NODE_VOLATILE: case DEMANGLE_NODE_CONST:
      print_cv_qualifier(pr, options, n);
      return;
    case DEMANGLE_NODE_RESTRICT_THIS: case DEMANGLE_NODE_VOLATILE_THIS: case DEMANGLE_NODE_CONST_THIS:
    case DEMANGLE_NODE_LVALUE_REF_THIS: case DEMANGLE_NODE_RVALUE_REF_THIS: case DEMANGLE_NODE_EXPLICIT_OBJECT:
    case DEMANGLE_NODE_VENDOR_QUALIFIER: case DEMANGLE_NODE_POINTER: case DEMANGLE_NODE_COMPLEX:
    case DEMANGLE_NODE_IMAGINARY: case DEMANGLE_NODE_TRANSACTION_SAFE: case DEMANGLE_NODE_NOEXCEPT:
    case DEMANGLE_NODE_THROW_SPEC:
      print_pushed(pr, options, n, left(n));
      return;
    case DEMANGLE_NODE_LVALUE_REFERENCE: case DEMANGLE_NODE_RVALUE_REFERENCE:
      print_reference(pr, options, n);
      return;
    case DEMANGLE_NODE_BUILTIN_TYPE:
      if (java)
        append_text(pr, n->u.builtin->java_name, static_cast<size_t>(n->u.builtin->java_name_length));
      else
        append_text(pr, n->u.builtin->name, static_cast<size_t>(n->u.builtin->name_length));
      return;
    case DEMANGLE_NODE_EXTENDED_BUILTIN_TYPE: {
      const demangle_builtin_type_info *row = n->u.extended_builtin.type;
      append_text(pr, row->name, static_cast<size_t>(row->name_length));
      append_number(pr, n->u.extended_builtin.number);
      if (n->u.extended_builtin.suffix != 0) append_char(pr, n->u.extended_builtin.suffix);
      return;
    }
    case DEMANGLE_NODE_VENDOR_TYPE: case DEMANGLE_NODE_NONTYPE_PARM_DECL: print_child(pr, options, left(n)); return;
    case DEMANGLE_NODE_FUNCTION_TYPE: print_function_type_node(pr, options, n); return;
    case DEMANGLE_NODE_ARRAY_TYPE: print_array_node(pr, options, n); return;
    // For these kinds the modified type is the right child. The left one holds the class or the
    // vector size, which print_modifier writes.
    case DEMANGLE_NODE_MEMBER_POINTER: case DEMANGLE_NODE_VECTOR_TYPE: print_pushed(pr, options, n, right(n)); return;
    case DEMANGLE_NODE_ARG_LIST: case DEMANGLE_NODE_TEMPLATE_ARG_LIST: print_list(pr, options, n); return;
    case DEMANGLE_NODE_TEMPLATE_PARAM_OBJECT:
      print_prefixed(pr, options, "template parameter object for ", left(n));
      return;
    case DEMANGLE_NODE_INIT_LIST:
      if (left(n) != nullptr) print_child(pr, options, left(n));
      append_char(pr, '{');
      print_child(pr, options, right(n));
      append_char(pr, '}');
      return;
    case DEMANGLE_NODE_OPERATOR: {
      const demangle_operator_info *op = n->u.op;
      append_string(pr, "operator");
      // A word such as new needs a space after operator, while a symbol does not. A trailing space
      // in the table entry serves the use inside expressions and is dropped here.
      if (op->name[0] >= 'a' && op->name[0] <= 'z') append_char(pr, ' ');
      size_t length = static_cast<size_t>(op->name_length);
      if (length > 0 && op->name[length - 1] == ' ') --length;
      append_text(pr, op->name, length);
      return;
    }
    case DEMANGLE_NODE_EXTENDED_OPERATOR: print_prefixed(pr, options, "operator ", n->u.extended_operator.name); return;
    case DEMANGLE_NODE_CONVERSION:
      append_string(pr, "operator ");
      // The target type may refer to parameters of the template whose name is being printed. That
      // template is not on the stack at this point, so it is pushed for the duration.
      if (pr->current_template != nullptr) {
        template_record record{pr->templates, pr->current_template};
        pr->templates = &record;
        print_child(pr, options, left(n));
        pr->templates = record.next;
      } else {
        print_child(pr, options, left(n));
      }
      return;
    case DEMANGLE_NODE_NULLARY: print_operator(pr, options, left(n)); return;
    case DEMANGLE_NODE_UNARY: print_unary(pr, options, n); return;
    case DEMANGLE_NODE_BINARY: print_binary(pr, options, n); return;
    case DEMANGLE_NODE_TERNARY: print_ternary(pr, options, n); return;
    case DEMANGLE_NODE_LITERAL: case DEMANGLE_NODE_NEGATIVE_LITERAL: print_literal(pr, options, n); return;
    case DEMANGLE_NODE_VENDOR_EXPR:
      print_child(pr, options, left(n));
      append_char(pr, '(');
      print_child(pr, options, right(n));
      append_char(pr, ')');
      return;
    case DEMANGLE_NODE_JAVA_RESOURCE: print_prefixed(pr, options, "java resource ", left(n)); return;
    case DEMANGLE_NODE_COMPOUND_NAME:
      print_child(pr, options, left(n));
      print_child(pr, options, right(n));
      return;
    case DEMANGLE_NODE_CHARACTER: append_char(pr, static_cast<char>(n->u.character)); return;
    case DEMANGLE_NODE_NUMBER: append_number(pr, static_cast<int32_t>(n->u.number)); return;
    case DEMANGLE_NODE_DECLTYPE:
      append_string(pr, "decltype (");
      print_child(pr, options, left(n));
      append_char(pr, ')');
      return;
    case DEMANGLE_NODE_GLOBAL_CONSTRUCTORS: print_prefixed(pr, options, "global constructors keyed to ", left(n)); return;
    case DEMANGLE_NODE_GLOBAL_DESTRUCTORS: print_prefixed(pr, options, "global destructors keyed to ", left(n)); return;
    case DEMANGLE_NODE_LAMBDA: print_lambda(pr, options, n); return;
    case DEMANGLE_NODE_UNNAMED_TYPE:
      append_string(pr, "{unnamed type#");
      append_number(pr, static_cast<long long>(n->u.unnamed_type.number) + 1);
      append_char(pr, '}');
      return;
    case DEMANGLE_NODE_TRANSACTION_CLONE: print_prefixed(pr, options, "transaction clone for ", left(n)); return;
    case DEMANGLE_NODE_NONTRANSACTION_CLONE:
      print_prefixed(pr, options, "non-transaction clone for ", left(n));
      return;
    case DEMANGLE_NODE_PACK_EXPANSION: print_pack_expansion(pr, options, n); return;
    case DEMANGLE_NODE_ABI_TAGGED:
      print_child(pr, options, left(n));
      print_prefixed(pr, options, "[abi:", right(n));
      append_char(pr, ']');
      return;
    case DEMANGLE_NODE_CLONE:
      print_child(pr, options, left(n));
      print_prefixed(pr, options, " [clone ", right(n));
      append_char(pr, ']');
      return;
    case DEMANGLE_NODE_FRIEND:
      print_child(pr, options, left(n));
      append_string(pr, "[friend]");
      return;
    case DEMANGLE_NODE_STRUCTURED_BINDING:
      append_char(pr, '[');
      // The names are chained through their right children and walked in a loop, so a long binding
      // does not use up the nesting depth.
      for (node *b = n; b != nullptr && !pr->failed; b = right(b)) {
        if (b != n) append_string(pr, ", ");
        print_child(pr, options, left(b));
      }
      append_char(pr, ']');
      return;
    case DEMANGLE_NODE_MODULE_NAME:
      if (left(n) != nullptr) {
        print_child(pr, options, left(n));
        append_char(pr, '.');
      }
      print_child(pr, options, right(n));
      return;
    case DEMANGLE_NODE_MODULE_PARTITION:
      if (left(n) != nullptr) print_child(pr, options, left(n));
      append_char(pr, ':');
      print_child(pr, options, right(n));
      return;
    case DEMANGLE_NODE_MODULE_ENTITY:
      print_child(pr, options, left(n));
      append_char(pr, '@');
      print_child(pr, options, right(n));
      return;
    case DEMANGLE_NODE_MODULE_INIT: print_prefixed(pr, options, "initializer for module ", left(n)); return;
    case DEMANGLE_NODE_TEMPLATE_HEAD:
      append_char(pr, '<');
      for (node *decl = left(n); decl != nullptr && !pr->failed; decl = right(decl)) {
        if (decl != left(n)) append_string(pr, ", ");
        print_child(pr, options, decl);
      }
      append_char(pr, '>');
      return;
    case DEMANGLE_NODE_TYPE_PARM_DECL: append_string(pr, "typename"); return;
    case DEMANGLE_NODE_TEMPLATE_PARM_DECL:
      print_prefixed(pr, options, "template", left(n));
      append_string(pr, " class");
      return;
    case DEMANGLE_NODE_PACK_PARM_DECL:
      print_child(pr, options, left(n));
      append_string(pr, "...");
      return;
    // Also reached for the node that print_typed_name moves around a function type, which puts the
    // requires-clause after the parameters.
    case DEMANGLE_NODE_CONSTRAINTS:
      print_child(pr, options, left(n));
      print_prefixed(pr, options, " requires ", right(n));
      return;
    default:
      // Reserved, cast, operand and default-argument nodes are printed only
      // by their parents; anything else is not a kind at all.
      fail(pr);
      return;
  }
}

}  // namespace

// Returns 1 on success and 0 on failure. The callback may be called several times, and text
// delivered before a failure stays delivered, so a caller must discard it when 0 comes back. A
// null root fails after one empty call.
int demangle_print_to_callback(uint32_t options, demangle_node *root, demangle_output_fn output, void *opaque) {
  printer *pr = new (std::nothrow) printer;
  if (pr == nullptr) {
    output("", 0, opaque);
    return 0;
  }
  std::memset(static_cast<void *>(pr), 0, sizeof *pr);
  pr->output = output;
  pr->opaque = opaque;
  // Has to come before printing, as both capacities below are derived from its counts.
  count_nodes(pr, root, 0);
  pr->scopes_capacity = pr->count_scopes > 0 ? pr->count_scopes : 1;
  // The product is formed in 64 bits because two large counts can exceed 32: 70000 templates and
  // 70000 scopes would give 4900000000, which is then cut to INT32_MAX.
  int64_t copies = static_cast<int64_t>(pr->count_templates) * pr->count_scopes;
  if (copies > INT32_MAX) copies = INT32_MAX;
  pr->copies_capacity = copies > 0 ? static_cast<int32_t>(copies) : 1;
  print_child(pr, options, root);
  // Runs after a failure as well and hands out whatever is left in the buffer, possibly nothing.
  flush(pr);
  int ok = !pr->failed;
  std::free(pr->scopes);
  // The saved scopes point into these blocks but do not own the records, so freeing the blocks
  // releases every copied stack.
  while (pr->copies != nullptr) {
    copy_block *next = pr->copies->next;
    std::free(pr->copies);
    pr->copies = next;
  }
  delete pr;
  return ok;
}
