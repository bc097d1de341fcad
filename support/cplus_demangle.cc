// C++ demangler: constant tables, entry points and the node interface.
#include "support/cplus_demangle.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The length comes from sizeof less one for the NUL, so "int" gives 3 at compile time. This works
// only with string literals; a char pointer would give the size of the pointer instead.
#define ROW(name, java, print) {name, sizeof(name) - 1, java, sizeof(java) - 1, print}
// Fills a position that has no type, so that the rows after it keep their index. Its null name
// must be tested before the name is compared.
#define EMPTY_ROW {nullptr, 0, nullptr, 0, DEMANGLE_PRINT_DEFAULT}

// The order of rows matters: the first 26 stand at the Itanium type letter minus 'a', so 'i' gives
// index 8, "int", and 'v' gives 21, "void". Letters without a builtin type hold an empty row.
// Inserting or removing a row there would shift all later letters. Nodes point straight at these
// rows, which live as long as the program.
const demangle_builtin_type_info demangle_builtin_type_table[DEMANGLE_BUILTIN_TYPE_COUNT] = {
    ROW("signed char", "signed char", DEMANGLE_PRINT_DEFAULT),
    ROW("bool", "boolean", DEMANGLE_PRINT_BOOL),
    ROW("char", "byte", DEMANGLE_PRINT_DEFAULT),
    ROW("double", "double", DEMANGLE_PRINT_FLOAT),
    ROW("long double", "long double", DEMANGLE_PRINT_FLOAT),
    ROW("float", "float", DEMANGLE_PRINT_FLOAT),
    ROW("__float128", "__float128", DEMANGLE_PRINT_FLOAT),
    ROW("unsigned char", "unsigned char", DEMANGLE_PRINT_DEFAULT),
    ROW("int", "int", DEMANGLE_PRINT_INT),
    ROW("unsigned int", "unsigned", DEMANGLE_PRINT_UNSIGNED),
    EMPTY_ROW,
    ROW("long", "long", DEMANGLE_PRINT_LONG),
    ROW("unsigned long", "unsigned long", DEMANGLE_PRINT_UNSIGNED_LONG),
    ROW("__int128", "__int128", DEMANGLE_PRINT_DEFAULT),
    ROW("unsigned __int128", "unsigned __int128", DEMANGLE_PRINT_DEFAULT),
    EMPTY_ROW,
    EMPTY_ROW,
    EMPTY_ROW,
    ROW("short", "short", DEMANGLE_PRINT_DEFAULT),
    ROW("unsigned short", "unsigned short", DEMANGLE_PRINT_DEFAULT),
    EMPTY_ROW,
    ROW("void", "void", DEMANGLE_PRINT_VOID),
    ROW("wchar_t", "char", DEMANGLE_PRINT_DEFAULT),
    ROW("long long", "long", DEMANGLE_PRINT_LONG_LONG),
    ROW("unsigned long long", "unsigned long long", DEMANGLE_PRINT_UNSIGNED_LONG_LONG),
    ROW("...", "...", DEMANGLE_PRINT_DEFAULT),
    ROW("decimal32", "decimal32", DEMANGLE_PRINT_DEFAULT),
    ROW("decimal64", "decimal64", DEMANGLE_PRINT_DEFAULT),
    ROW("decimal128", "decimal128", DEMANGLE_PRINT_DEFAULT),
    ROW("half", "half", DEMANGLE_PRINT_FLOAT),
    ROW("char8_t", "char8_t", DEMANGLE_PRINT_DEFAULT),
    ROW("char16_t", "char16_t", DEMANGLE_PRINT_DEFAULT),
    ROW("char32_t", "char32_t", DEMANGLE_PRINT_DEFAULT),
    ROW("decltype(nullptr)", "decltype(nullptr)", DEMANGLE_PRINT_DEFAULT),
    ROW("_Float", "_Float", DEMANGLE_PRINT_FLOAT),
    ROW("std::bfloat16_t", "std::bfloat16_t", DEMANGLE_PRINT_FLOAT),
};

#undef ROW
#undef EMPTY_ROW

// A trailing space is part of the name and counts in its length: "sizeof " has length 7, not 6.
#define OP(code, name, operands) {code, name, sizeof(name) - 1, operands}

// Codes are in ASCII order, so capitals come before small letters ("aN" before "aa"); a new row
// must keep that order. One name may stand in several rows: "-" is "mi" with two operands and "ng"
// with one.
const demangle_operator_info demangle_operator_table[DEMANGLE_OPERATOR_COUNT + 1] = {
    OP("aN", "&=", 2),        OP("aS", "=", 2),          OP("aa", "&&", 2),
    OP("ad", "&", 1),         OP("an", "&", 2),          OP("at", "alignof ", 1),
    OP("aw", "co_await ", 1), OP("az", "alignof ", 1),   OP("cc", "const_cast", 2),
    OP("cl", "()", 2),        OP("cm", ",", 2),          OP("co", "~", 1),
    OP("dV", "/=", 2),        OP("dX", "[...]=", 3),     OP("da", "delete[] ", 1),
    OP("dc", "dynamic_cast", 2), OP("de", "*", 1),       OP("di", "=", 2),
    OP("dl", "delete ", 1),   OP("ds", ".*", 2),         OP("dt", ".", 2),
    OP("dv", "/", 2),         OP("dx", "]=", 2),         OP("eO", "^=", 2),
    OP("eo", "^", 2),         OP("eq", "==", 2),         OP("fL", "...", 3),
    OP("fR", "...", 3),       OP("fl", "...", 2),        OP("fr", "...", 2),
    OP("ge", ">=", 2),        OP("gs", "::", 1),         OP("gt", ">", 2),
    OP("ix", "[]", 2),        OP("lS", "<<=", 2),        OP("le", "<=", 2),
    OP("li", "operator\"\" ", 1), OP("ls", "<<", 2),     OP("lt", "<", 2),
    OP("mI", "-=", 2),        OP("mL", "*=", 2),         OP("mi", "-", 2),
    OP("ml", "*", 2),         OP("mm", "--", 1),         OP("na", "new[]", 3),
    OP("ne", "!=", 2),        OP("ng", "-", 1),          OP("nt", "!", 1),
    OP("nw", "new", 3),       OP("nx", "noexcept", 1),   OP("oR", "|=", 2),
    OP("oo", "||", 2),        OP("or", "|", 2),          OP("pL", "+=", 2),
    OP("pl", "+", 2),         OP("pm", "->*", 2),        OP("pp", "++", 1),
    OP("ps", "+", 1),         OP("pt", "->", 2),         OP("qu", "?", 3),
    OP("rM", "%=", 2),        OP("rS", ">>=", 2),        OP("rc", "reinterpret_cast", 2),
    OP("rm", "%", 2),         OP("rs", ">>", 2),         OP("sP", "sizeof...", 1),
    OP("sZ", "sizeof...", 1), OP("sc", "static_cast", 2), OP("ss", "<=>", 2),
    OP("st", "sizeof ", 1),   OP("sz", "sizeof ", 1),    OP("tr", "throw", 0),
    OP("tw", "throw ", 1),    {nullptr, nullptr, 0, 0},
};

#undef OP

// Expands to two initialisers, a pointer and its length without the NUL, so one TEXT fills two
// neighbouring fields of a row.
#define TEXT(s) s, sizeof(s) - 1

// Each row holds the letter, a short form, a full form and the last name without its scope. For
// 's' the last name is "basic_string", not "string", since that is the class behind the typedef.
// The row for "std" is a bare namespace, so its last name is null with length 0.
const demangle_std_abbreviation_info demangle_std_abbreviation_table[DEMANGLE_STD_ABBREVIATION_COUNT] = {
    {'t', TEXT("std"), TEXT("std"), nullptr, 0},
    {'a', TEXT("std::allocator"), TEXT("std::allocator"), TEXT("allocator")},
    {'b', TEXT("std::basic_string"), TEXT("std::basic_string"), TEXT("basic_string")},
    {'s', TEXT("std::string"), TEXT("std::basic_string<char, std::char_traits<char>, std::allocator<char> >"),
     TEXT("basic_string")},
    {'i', TEXT("std::istream"), TEXT("std::basic_istream<char, std::char_traits<char> >"), TEXT("basic_istream")},
    {'o', TEXT("std::ostream"), TEXT("std::basic_ostream<char, std::char_traits<char> >"), TEXT("basic_ostream")},
    {'d', TEXT("std::iostream"), TEXT("std::basic_iostream<char, std::char_traits<char> >"), TEXT("basic_iostream")},
};

#undef TEXT

namespace {

// Selects the parse production for an input; NAME_NONE means that the input is refused before
// anything is allocated.
enum name_class { NAME_MANGLED, NAME_GLOBAL_CTORS, NAME_GLOBAL_DTORS, NAME_TYPE, NAME_NONE };

// The "_Z" test comes first, so such a name is parsed as a mangled name even when
// DEMANGLE_OPT_TYPES is set. Text with no known prefix is read as a type only when that option
// asks for it.
name_class classify(const char *name, uint32_t options) {
  if (name[0] == '_' && name[1] == 'Z') return NAME_MANGLED;
  // Matches prefixes such as "_GLOBAL__I_": eight fixed characters, a separator, 'I' or 'D', and
  // '_'. The tests run left to right and stop at the first mismatch, so a short name is not read
  // beyond its NUL.
  if (std::strncmp(name, "_GLOBAL_", 8) == 0 && (name[8] == '.' || name[8] == '_' || name[8] == '$') &&
      (name[9] == 'I' || name[9] == 'D') && name[10] == '_')
    return name[9] == 'I' ? NAME_GLOBAL_CTORS : NAME_GLOBAL_DTORS;
  if (options & DEMANGLE_OPT_TYPES) return NAME_TYPE;
  return NAME_NONE;
}

// The two arrays of one parse, sized from the input length.
struct parse_arrays {
  // Storage for the tree itself: every node that the parser hands out lies in this block, so the
  // tree is valid only until it is freed.
  demangle_node *nodes = nullptr;
  demangle_node **substitutions = nullptr;

  // A name of 5 characters gets 10 nodes and 5 substitution slots. An empty name still gets one of
  // each, because malloc(0) may return null and would look like a failure. If either allocation
  // fails, both are given back. There is no destructor, so each caller must release the arrays or
  // pass them on.
  bool allocate(size_t length) {
    size_t node_count = 2 * length > 0 ? 2 * length : 1;
    size_t substitution_count = length > 0 ? length : 1;
    nodes = static_cast<demangle_node *>(std::malloc(node_count * sizeof(demangle_node)));
    substitutions = static_cast<demangle_node **>(std::malloc(substitution_count * sizeof(demangle_node *)));
    if (nodes == nullptr || substitutions == nullptr) {
      release();
      return false;
    }
    return true;
  }
  void release() {
    std::free(nodes);
    std::free(substitutions);
    nodes = nullptr;
    substitutions = nullptr;
  }
};

// Node counts are 32-bit; longer names are refused whatever the options.
constexpr size_t kMaxNameLength = INT32_MAX / 2;

// Handles the text after a global constructor or destructor prefix. If it starts with "_Z" it is
// parsed as an encoding; otherwise the whole remainder becomes a plain name node.
demangle_node *parse_global_ctor_dtor(demangle_parser *p, name_class kind) {
  // The prefix accepted by classify is exactly 11 characters long: 8 for "_GLOBAL_", then the
  // separator, the letter and '_'.
  p->position = p->input_start + 11;
  demangle_node *inner;
  if (p->input_end - p->position >= 2 && p->position[0] == '_' && p->position[1] == 'Z') {
    p->position += 2;
    inner = demangle_parse_encoding(p, 0);
  } else {
    // The cast cannot overflow, since callers have already refused names longer than
    // kMaxNameLength.
    inner = demangle_make_name(p, p->position, static_cast<int32_t>(p->input_end - p->position));
  }
  if (inner == nullptr) return nullptr;
  // Whatever the inner parse left over counts as read, so the caller's check for unread input
  // passes for these names.
  p->position = p->input_end;
  return demangle_make_node(
      p, kind == NAME_GLOBAL_CTORS ? DEMANGLE_NODE_GLOBAL_CONSTRUCTORS : DEMANGLE_NODE_GLOBAL_DESTRUCTORS, inner,
      nullptr);
}

}  // namespace

// Classifies the name, parses it into a tree held in temporary arrays, and prints the tree through
// output. The arrays live only for this call, so nothing from the tree may be kept afterwards.
int demangle_cxx_to_callback(const char *mangled, uint32_t options, demangle_output_fn output, void *opaque) {
  if (mangled == nullptr || output == nullptr) return 0;
  name_class kind = classify(mangled, options);
  if (kind == NAME_NONE) return 0;
  size_t length = std::strlen(mangled);
  // A name of exactly 1024 characters still passes; a longer one needs
  // DEMANGLE_OPT_NO_RECURSION_LIMIT.
  if (!(options & DEMANGLE_OPT_NO_RECURSION_LIMIT) && length > 1024) return 0;
  // Keeps twice the length within 32 bits: the longest name accepted, 1073741823 characters, gives
  // 2147483646 nodes.
  if (length > kMaxNameLength) return 0;
  parse_arrays arrays;
  if (!arrays.allocate(length)) return 0;
  demangle_parser parser;
  // Set before the loop and not inside it, so that the 0 stored for a second try is not turned
  // back into 1. The loop therefore depends on demangle_parser_init leaving this field alone.
  parser.unresolved_name_state = 1;
  demangle_node *root;
  for (;;) {
    // Runs on each try, because a failed one has already moved the position and used up nodes.
    // Both arrays are then filled again from the start.
    demangle_parser_init(mangled, options, length, &parser);
    parser.nodes = arrays.nodes;
    parser.substitutions = arrays.substitutions;
    if (kind == NAME_MANGLED)
      root = demangle_parse_mangled_name(&parser, 1);
    else if (kind == NAME_TYPE)
      root = demangle_parse_type(&parser);
    else
      root = parse_global_ctor_dtor(&parser, kind);
    // With DEMANGLE_OPT_PARAMETERS the whole input must have been read; without it, text left
    // after a good parse is ignored.
    if ((options & DEMANGLE_OPT_PARAMETERS) && parser.position != parser.input_end) root = nullptr;
    // A parse that tried the newer unresolved-name grammar and failed gets
    // one more try with the older one.
    if (root == nullptr && parser.unresolved_name_state == -1) {
      parser.unresolved_name_state = 0;
      continue;
    }
    break;
  }
  // Printing must come before the release below, since the nodes lie in the arrays.
  int result = root != nullptr ? demangle_print_to_callback(options, root, output, opaque) : 0;
  arrays.release();
  return result;
}

int demangle_cxx_with_callback(const char *mangled, uint32_t options, demangle_output_fn output, void *opaque) {
  return demangle_cxx_to_callback(mangled, options, output, opaque);
}

// Collects pieces of output in a buffer that grows by doubling and stays NUL-terminated after each
// append. The output function returns nothing, so a failure is recorded in the string, and all
// later pieces are dropped.
void demangle_append_growable(const char *text, size_t length, void *opaque) {
  demangle_growable_string *g = static_cast<demangle_growable_string *>(opaque);
  if (g->allocation_failed) return;
  // Tests by subtraction, because length + g->length + 1 could itself wrap around.
  if (length > SIZE_MAX - g->length - 1) {
    std::free(g->text);
    *g = demangle_growable_string{nullptr, 0, 0, 1};
    return;
  }
  size_t need = g->length + length + 1;
  if (g->allocated < need) {
    // Adding 10 characters to an empty string needs 11 bytes, so size goes 2, 4, 8, 16.
    size_t size = g->allocated ? g->allocated : 2;
    while (size < need) {
      // Another doubling would wrap, so size 0 marks the request as impossible and leads to the
      // failure branch below.
      if (size > SIZE_MAX / 2) {
        size = 0;
        break;
      }
      size *= 2;
    }
    // The first append passes a null text, for which realloc acts like malloc.
    char *grown = size ? static_cast<char *>(std::realloc(g->text, size)) : nullptr;
    if (grown == nullptr) {
      // A failed realloc leaves the old block allocated, so it has to be freed here. Null text
      // with zero sizes then goes with the failure flag.
      std::free(g->text);
      g->text = nullptr;
      g->length = 0;
      g->allocated = 0;
      g->allocation_failed = 1;
      return;
    }
    g->text = grown;
    g->allocated = size;
  }
  std::memcpy(g->text + g->length, text, length);
  g->length += length;
  g->text[g->length] = '\0';
}

namespace {

// The callback can report success even though an append ran out of memory; g.text is null then, so
// the caller still gets null. When it reports failure, the text may hold partial output and is
// thrown away.
char *demangle_to_string(const char *mangled, uint32_t options) {
  demangle_growable_string g{};
  if (demangle_cxx_to_callback(mangled, options, demangle_append_growable, &g)) return g.text;
  std::free(g.text);
  return nullptr;
}

constexpr uint32_t kJavaOptions = DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_JAVA | DEMANGLE_OPT_RETURN_POSTFIX;

}  // namespace

char *demangle_cxx(const char *mangled, uint32_t options) { return demangle_to_string(mangled, options); }

char *demangle_java(const char *mangled) { return demangle_to_string(mangled, kJavaOptions); }

int demangle_java_with_callback(const char *mangled, demangle_output_fn output, void *opaque) {
  return demangle_cxx_to_callback(mangled, kJavaOptions, output, opaque);
}

// Parses the name and walks down to the node that names the entity itself. For "_ZN1AC1Ev" the
// path is typed name, left to the qualified name, right to the constructor, which stores 1 in
// *ctor_kind and returns 1.
int demangle_ctor_dtor_kind(const char *mangled, int *ctor_kind, int *dtor_kind) {
  if (ctor_kind) *ctor_kind = 0;
  if (dtor_kind) *dtor_kind = 0;
  if (mangled == nullptr) return 0;
  size_t length = std::strlen(mangled);
  if (length > kMaxNameLength) return 0;
  parse_arrays arrays;
  if (!arrays.allocate(length)) return 0;
  demangle_parser parser;
  demangle_parser_init(mangled, DEMANGLE_OPT_CXX_V3, length, &parser);
  parser.nodes = arrays.nodes;
  parser.substitutions = arrays.substitutions;
  parser.unresolved_name_state = 1;
  demangle_node *n = demangle_parse_mangled_name(&parser, 1);
  int result = 0;
  while (n != nullptr) {
    // In a scoped name the left child is the scope and the right child is the entity inside it.
    if (n->kind == DEMANGLE_NODE_QUALIFIED_NAME || n->kind == DEMANGLE_NODE_LOCAL_NAME) {
      n = n->u.children.right;
    } else if (n->kind == DEMANGLE_NODE_TYPED_NAME || n->kind == DEMANGLE_NODE_TEMPLATE) {
      n = n->u.children.left;
    } else {
      // Any other kind of node ends the walk, and the result stays 0 unless it is a constructor or
      // destructor.
      if (n->kind == DEMANGLE_NODE_CTOR) {
        if (ctor_kind) *ctor_kind = n->u.ctor_dtor.kind;
        result = 1;
      } else if (n->kind == DEMANGLE_NODE_DTOR) {
        if (dtor_kind) *dtor_kind = n->u.ctor_dtor.kind;
        result = 1;
      }
      break;
    }
  }
  arrays.release();
  return result;
}

// Returns 0 for a destructor as well as for a failed parse: the call succeeds for "_ZN1AD2Ev", but
// ctor keeps its zero.
int demangle_ctor_kind(const char *mangled) {
  int ctor = 0, dtor = 0;
  return demangle_ctor_dtor_kind(mangled, &ctor, &dtor) ? ctor : 0;
}

int demangle_dtor_kind(const char *mangled) {
  int ctor = 0, dtor = 0;
  return demangle_ctor_dtor_kind(mangled, &ctor, &dtor) ? dtor : 0;
}

// Parses as demangle_cxx_to_callback does, but makes a single try and hands the tree to the caller
// instead of printing it. Global constructor prefixes have no special handling here.
demangle_node *demangle_cxx_components(const char *mangled, uint32_t options, demangle_node **node_array) {
  if (mangled == nullptr || node_array == nullptr) return nullptr;
  name_class kind = NAME_NONE;
  if (mangled[0] == '_' && mangled[1] == 'Z')
    kind = NAME_MANGLED;
  else if (options & DEMANGLE_OPT_TYPES)
    kind = NAME_TYPE;
  if (kind == NAME_NONE) return nullptr;
  size_t length = std::strlen(mangled);
  if (length > kMaxNameLength) return nullptr;
  parse_arrays arrays;
  if (!arrays.allocate(length)) return nullptr;
  demangle_parser parser;
  demangle_parser_init(mangled, options, length, &parser);
  parser.nodes = arrays.nodes;
  parser.substitutions = arrays.substitutions;
  parser.unresolved_name_state = 1;
  demangle_node *root = kind == NAME_MANGLED ? demangle_parse_mangled_name(&parser, 1) : demangle_parse_type(&parser);
  if ((options & DEMANGLE_OPT_PARAMETERS) && parser.position != parser.input_end) root = nullptr;
  // Only the parse itself needs the substitution list. The nodes stay allocated because the
  // returned tree lies in them, and *node_array is written only on success.
  std::free(arrays.substitutions);
  if (root == nullptr) {
    std::free(arrays.nodes);
    return nullptr;
  }
  *node_array = arrays.nodes;
  return root;
}

// A positive estimate reserves the buffer up front, rounded up to a power of two: 100 gives 128.
// With zero or less, the first append allocates it.
char *demangle_print_components(uint32_t options, demangle_node *node, int estimate, size_t *allocated) {
  demangle_growable_string g{};
  if (estimate > 0) {
    size_t size = 2;
    while (size < static_cast<size_t>(estimate)) size *= 2;
    g.text = static_cast<char *>(std::malloc(size));
    if (g.text == nullptr) {
      // With this flag set, appends do nothing. If printing still succeeds, the function returns
      // null and sets *allocated to 1.
      g.allocation_failed = 1;
    } else {
      g.text[0] = '\0';
      g.allocated = size;
    }
  }
  if (node != nullptr && demangle_print_to_callback(options, node, demangle_append_growable, &g)) {
    // Reports the buffer's capacity, not the length of the text. Capacities start at 2 and double,
    // so 1 cannot be mistaken for a real one.
    if (allocated) *allocated = g.allocation_failed ? 1 : g.allocated;
    return g.text;
  }
  std::free(g.text);
  if (allocated) *allocated = 0;
  return nullptr;
}

namespace {

// Clears both marks as well, so a node that was used before does not carry old ones into its new
// role.
void set_children(demangle_node *n, demangle_node_kind kind, demangle_node *l, demangle_node *r) {
  n->kind = kind;
  n->printing_mark = 0;
  n->counting_mark = 0;
  n->u.children.left = l;
  n->u.children.right = r;
}

}  // namespace

// Accepts only kinds whose content is the pair of children. Names, builtin types, operators,
// constructors and destructors use other members of the union and have setters of their own.
int demangle_node_set(demangle_node *n, demangle_node_kind kind, demangle_node *l, demangle_node *r) {
  if (n == nullptr) return 0;
  switch (kind) {
    case DEMANGLE_NODE_VTABLE: case DEMANGLE_NODE_VTT: case DEMANGLE_NODE_TYPEINFO:
    case DEMANGLE_NODE_TYPEINFO_NAME: case DEMANGLE_NODE_TYPEINFO_FN: case DEMANGLE_NODE_THUNK:
    case DEMANGLE_NODE_VIRTUAL_THUNK: case DEMANGLE_NODE_COVARIANT_THUNK: case DEMANGLE_NODE_JAVA_CLASS:
    case DEMANGLE_NODE_GUARD_VARIABLE: case DEMANGLE_NODE_REFERENCE_TEMPORARY: case DEMANGLE_NODE_RESTRICT:
    case DEMANGLE_NODE_VOLATILE: case DEMANGLE_NODE_CONST: case DEMANGLE_NODE_RESTRICT_THIS:
    case DEMANGLE_NODE_VOLATILE_THIS: case DEMANGLE_NODE_CONST_THIS: case DEMANGLE_NODE_POINTER:
    case DEMANGLE_NODE_LVALUE_REFERENCE: case DEMANGLE_NODE_RVALUE_REFERENCE: case DEMANGLE_NODE_COMPLEX:
    case DEMANGLE_NODE_IMAGINARY: case DEMANGLE_NODE_VENDOR_TYPE: case DEMANGLE_NODE_CAST:
    case DEMANGLE_NODE_CONVERSION:
      // These kinds take one operand, on the left. A null left child is not refused.
      if (r != nullptr) return 0;
      break;
    case DEMANGLE_NODE_QUALIFIED_NAME: case DEMANGLE_NODE_LOCAL_NAME: case DEMANGLE_NODE_TYPED_NAME:
    case DEMANGLE_NODE_TEMPLATE: case DEMANGLE_NODE_CONSTRUCTION_VTABLE: case DEMANGLE_NODE_VENDOR_QUALIFIER:
    case DEMANGLE_NODE_FUNCTION_TYPE: case DEMANGLE_NODE_ARRAY_TYPE: case DEMANGLE_NODE_MEMBER_POINTER:
    case DEMANGLE_NODE_ARG_LIST: case DEMANGLE_NODE_TEMPLATE_ARG_LIST: case DEMANGLE_NODE_UNARY:
    case DEMANGLE_NODE_BINARY: case DEMANGLE_NODE_BINARY_OPERANDS: case DEMANGLE_NODE_TERNARY:
    case DEMANGLE_NODE_TERNARY_FIRST: case DEMANGLE_NODE_TERNARY_REST: case DEMANGLE_NODE_LITERAL:
    case DEMANGLE_NODE_NEGATIVE_LITERAL:
      // Neither child is checked for these kinds, so either may be null.
      break;
    default: return 0;
  }
  set_children(n, kind, l, r);
  return 1;
}

// Stores the pointer, not a copy, so the text must outlive the node. It needs no NUL, because the
// length is kept beside it.
int demangle_node_set_name(demangle_node *n, const char *text, int length) {
  if (n == nullptr || text == nullptr || length < 1) return 0;
  n->kind = DEMANGLE_NODE_NAME;
  n->printing_mark = 0;
  n->counting_mark = 0;
  n->u.name.text = text;
  n->u.name.length = length;
  return 1;
}

// Looks the type up by its C++ spelling and points the node at the table row. Lengths are compared
// first, so "char" does not match "char8_t".
int demangle_node_set_builtin_type(demangle_node *n, const char *type_name) {
  if (n == nullptr || type_name == nullptr) return 0;
  size_t length = std::strlen(type_name);
  for (const demangle_builtin_type_info &row : demangle_builtin_type_table) {
    if (row.name == nullptr || static_cast<size_t>(row.name_length) != length) continue;
    if (std::memcmp(row.name, type_name, length) != 0) continue;
    n->kind = DEMANGLE_NODE_BUILTIN_TYPE;
    n->printing_mark = 0;
    n->counting_mark = 0;
    n->u.builtin = &row;
    return 1;
  }
  return 0;
}

// The operand count is part of the key: "-" finds "ng" with 1 and "mi" with 2. If name and count
// both repeat, the first row wins, so "alignof " gives "at". The name must include any trailing
// space in the table.
int demangle_node_set_operator(demangle_node *n, const char *operator_name, int operands) {
  if (n == nullptr || operator_name == nullptr) return 0;
  size_t length = std::strlen(operator_name);
  // Stops before the closing row of nulls, whose name could not be passed to memcmp.
  for (int i = 0; i < DEMANGLE_OPERATOR_COUNT; ++i) {
    const demangle_operator_info &row = demangle_operator_table[i];
    if (static_cast<size_t>(row.name_length) != length || row.operands != operands) continue;
    if (std::memcmp(row.name, operator_name, length) != 0) continue;
    n->kind = DEMANGLE_NODE_OPERATOR;
    n->printing_mark = 0;
    n->counting_mark = 0;
    n->u.op = &row;
    return 1;
  }
  return 0;
}

// Zero operands are accepted, negative counts are not. The name node is linked, not copied, so it
// must outlive this one.
int demangle_node_set_extended_operator(demangle_node *n, int operands, demangle_node *name) {
  if (n == nullptr || operands < 0 || name == nullptr) return 0;
  n->kind = DEMANGLE_NODE_EXTENDED_OPERATOR;
  n->printing_mark = 0;
  n->counting_mark = 0;
  n->u.extended_operator.operands = operands;
  n->u.extended_operator.name = name;
  return 1;
}

namespace {

// Shared by the constructor and destructor setters. Kinds run from 1 to 5, which leaves 0 free to
// mean "none" in the kind queries above.
int set_ctor_dtor(demangle_node *n, demangle_node_kind kind, int which, demangle_node *name) {
  if (n == nullptr || name == nullptr || which < 1 || which > 5) return 0;
  n->kind = kind;
  n->printing_mark = 0;
  n->counting_mark = 0;
  n->u.ctor_dtor.kind = which;
  n->u.ctor_dtor.name = name;
  return 1;
}

}  // namespace

int demangle_node_set_ctor(demangle_node *n, int kind, demangle_node *name) {
  return set_ctor_dtor(n, DEMANGLE_NODE_CTOR, kind, name);
}

int demangle_node_set_dtor(demangle_node *n, int kind, demangle_node *name) {
  return set_ctor_dtor(n, DEMANGLE_NODE_DTOR, kind, name);
}
