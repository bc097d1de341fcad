// Stabs structures, unions and C++ classes: base classes, data and static
// members, methods with their variants, and the virtual-table pointer. The
// argument types of stub methods are rebuilt from their mangled names.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debuginfo/stabs_reader.h"
#include "support/alloc.h"
#include "support/cplus_demangle.h"
#include "support/demangle.h"

namespace {

// Builds a struct or class type from its stab text by walking one cursor through size, base
// classes, fields, methods and the virtual-table trailer, in that order. Each parser works on its
// own copy of the cursor and stores it back on success, so a null or false result ends the whole
// type. Results gather in vectors and become null-terminated model arrays. A method whose type
// lacks arguments gets them from its mangled name: "_Z" names go through the demangler's component
// tree, other names through the old-style argument parser.
constexpr uint32_t cxx_component_options = DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2;
constexpr uint64_t vtable_index_mask = 0x7fffffff;

// Allocates one slot more than there are items, for the closing null. An empty vector still gives
// a non-null array, and callers rely on that: a method with an empty argument array takes no
// arguments, while a null one marks a stub.
template <typename T> T **to_model_array(debug_model *model, const std::vector<T *> &items)
{
  T **array = static_cast<T **>(debug_alloc(model, (items.size() + 1) * sizeof(T *)));
  for (size_t i = 0; i < items.size(); ++i)
    array[i] = items[i];
  array[items.size()] = nullptr;
  return array;
}

// Steps over the character only when it matches; otherwise it reports the stab and leaves the
// cursor in place.
bool expect(const char **p, char c)
{
  if (**p != c) {
    stabs_bad();
    return false;
  }
  ++*p;
  return true;
}

// Reads an optional list such as "!1,020,19;": one base, not virtual ("0"), public ("2"), at bit
// 0, of type 19. Without the "!" it succeeds and leaves *out alone, so the caller must set it to
// null beforehand.
bool parse_baseclasses(debug_model *model, stabs_reader_state *state, const char **cursor, const char *end,
                       debug_baseclass ***out)
{
  const char *p = *cursor;
  if (*p != '!')
    return true;
  ++p;
  uint64_t count = stabs_parse_number(&p, nullptr, end);
  if (!expect(&p, ','))
    return false;
  std::vector<debug_baseclass *> bases;
  // The count comes from the string, so nothing is reserved for it; a count that is too large
  // stops at the terminating zero byte.
  for (uint64_t i = 0; i < count; ++i) {
    bool is_virtual = false;
    switch (*p) {
    case '0': break;
    case '1': is_virtual = true; break;
    case '\0': stabs_bad(); return false;
    // An unknown character gives a warning and the default, and is still stepped over to keep the
    // following fields aligned.
    default: stabs_warning("unknown virtual character for baseclass"); break;
    }
    ++p;
    debug_visibility visibility = DEBUG_VISIBILITY_PUBLIC;
    switch (*p) {
    case '0': visibility = DEBUG_VISIBILITY_PRIVATE; break;
    case '1': visibility = DEBUG_VISIBILITY_PROTECTED; break;
    case '2': break;
    case '\0': stabs_bad(); return false;
    default: stabs_warning("unknown visibility character for baseclass"); break;
    }
    ++p;
    uint64_t bitpos = stabs_parse_number(&p, nullptr, end);
    if (!expect(&p, ','))
      return false;
    debug_type *type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
    if (!type || *p != ';')
      return false;
    ++p;
    bases.push_back(debug_make_baseclass(model, type, bitpos, is_virtual, visibility));
  }
  *out = to_model_array(model, bases);
  *cursor = p;
  return true;
}

// Tells methods from fields by the next colon: "f::20:" starts a method, while in "x:1,0,32;" a
// type follows the single colon.
bool starts_methods(const char *p)
{
  const char *colon = strchr(p, ':');
  return colon && colon[1] == ':';
}

// "$v" abbreviations: the virtual-table pointer and virtual bases.
debug_field *parse_cxx_abbreviation(debug_model *model, stabs_reader_state *state, const char **cursor,
                                    const char *end)
{
  // In "$vf12:13,0;" the letter is "f", the context type 12, the field type 13 and the bit
  // position 0. The context is parsed for both letters but only "b" uses it, to build a name from
  // the base's type name.
  const char *p = *cursor + 1;
  if (*p != 'v') {
    stabs_bad();
    return nullptr;
  }
  ++p;
  char letter = *p++;
  debug_type *context = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
  if (!context)
    return nullptr;
  const char *name;
  switch (letter) {
  case 'f': name = "_vptr$"; break;
  case 'b': {
    const char *type_name = debug_get_type_name(model, context);
    if (!type_name) {
      stabs_warning("unnamed $vb type");
      type_name = "FOO";
    }
    std::string full = std::string("_vb$") + type_name;
    name = debug_copy_text(model, full.data(), full.size());
    break;
  }
  default:
    stabs_warning("unrecognized C++ abbreviation");
    name = "INVALID_CPLUSPLUS_ABBREV";
    break;
  }
  if (!expect(&p, ':'))
    return nullptr;
  debug_type *type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
  if (!type || !expect(&p, ','))
    return nullptr;
  uint64_t bitpos = stabs_parse_number(&p, nullptr, end);
  if (!expect(&p, ';'))
    return nullptr;
  *cursor = p;
  // The text carries no size for these fields, so the bit size is 0.
  return debug_make_field(model, name, type, bitpos, 0, DEBUG_VISIBILITY_PRIVATE);
}

// Reads "x:/01,32,32;" as a private field x of type 1 at bit 32, 32 bits wide. A colon after the
// type instead of a comma marks a static member, whose physical name runs up to the semicolon.
// *is_static is written only in that case, so the caller must clear it first.
debug_field *parse_field(debug_model *model, stabs_reader_state *state, const char **cursor, const char *end,
                         bool *is_static)
{
  const char *p = *cursor;
  // A "$" or "." followed by "_" is an ordinary field name and is read below.
  if ((*p == '$' || *p == '.') && p[1] != '_')
    return parse_cxx_abbreviation(model, state, cursor, end);
  const char *colon = strchr(p, ':');
  if (!colon) {
    stabs_bad();
    return nullptr;
  }
  const char *name = debug_copy_text(model, p, (size_t)(colon - p));
  p = colon + 1;
  debug_visibility visibility = DEBUG_VISIBILITY_PUBLIC;
  if (*p == '/') {
    ++p;
    switch (*p) {
    case '0': visibility = DEBUG_VISIBILITY_PRIVATE; break;
    case '1': visibility = DEBUG_VISIBILITY_PROTECTED; break;
    case '2': break;
    case '\0': stabs_bad(); return nullptr;
    default: stabs_warning("unknown visibility character for field"); break;
    }
    ++p;
  }
  debug_type *type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
  if (!type)
    return nullptr;
  if (*p == ':') {
    ++p;
    const char *semicolon = strchr(p, ';');
    if (!semicolon) {
      stabs_bad();
      return nullptr;
    }
    const char *physname = debug_copy_text(model, p, (size_t)(semicolon - p));
    *cursor = semicolon + 1;
    *is_static = true;
    return debug_make_static_member(model, name, type, physname, visibility);
  }
  if (!expect(&p, ','))
    return nullptr;
  uint64_t bitpos = stabs_parse_number(&p, nullptr, end);
  if (!expect(&p, ','))
    return nullptr;
  uint64_t bitsize = stabs_parse_number(&p, nullptr, end);
  if (!expect(&p, ';'))
    return nullptr;
  // A field of no size at bit 0 occupies no storage; it is marked to be ignored whatever
  // visibility the string gave.
  if (bitpos == 0 && bitsize == 0)
    visibility = DEBUG_VISIBILITY_IGNORE;
  *cursor = p;
  return debug_make_field(model, name, type, bitpos, bitsize, visibility);
}

// Declared ahead because the two functions call each other: a function type holds an argument
// list, and each argument is a component again.
debug_type *cxxabi_component_type(debug_model *model, stabs_reader_state *state, demangle_node *node,
                                  debug_type *context, bool *varargs);

// Walks a chain in which the left child is an argument and the right child the rest. "..." sets
// *varargs and adds no entry, so "(int, ...)" gives one type with *varargs true. *ok becomes true
// only after the whole chain was converted.
debug_type **cxxabi_arglist_types(debug_model *model, stabs_reader_state *state, demangle_node *node,
                                  bool *varargs, bool *ok)
{
  std::vector<debug_type *> types;
  *varargs = false;
  *ok = false;
  for (; node; node = node->u.children.right) {
    if (node->kind != DEMANGLE_NODE_ARG_LIST) {
      fprintf(stderr, "Unexpected type in v3 arglist demangling\n");
      return nullptr;
    }
    demangle_node *arg = node->u.children.left;
    // An entry without an argument is skipped, which lets an empty list end as an empty, non-null
    // array.
    if (!arg)
      continue;
    bool this_varargs = false;
    debug_type *type = cxxabi_component_type(model, state, arg, nullptr, &this_varargs);
    // This test must come before the null check, because "..." returns null without being an
    // error.
    if (this_varargs) {
      *varargs = true;
      continue;
    }
    if (!type)
      return nullptr;
    types.push_back(type);
  }
  *ok = true;
  return to_model_array(model, types);
}

// Matches the demangler's printed name exactly against the table. The sizes come from the table
// alone and not from the object file: "long" is 4 bytes, "long long" 8. For "..." it returns null
// and sets *varargs; a caller that passes no varargs pointer gets a message instead.
debug_type *builtin_from_text(debug_model *model, const char *text, bool *varargs)
{
  struct builtin_row {
    const char *name;
    debug_type_kind kind;
    unsigned size;
    bool is_unsigned;
  };
  static const builtin_row rows[] = {
      {"signed char", DEBUG_KIND_INT, 1, false},     {"char", DEBUG_KIND_INT, 1, false},
      {"bool", DEBUG_KIND_BOOL, 1, false},           {"double", DEBUG_KIND_FLOAT, 8, false},
      {"long double", DEBUG_KIND_FLOAT, 8, false},   {"float", DEBUG_KIND_FLOAT, 4, false},
      {"__float128", DEBUG_KIND_FLOAT, 16, false},   {"unsigned char", DEBUG_KIND_INT, 1, true},
      {"int", DEBUG_KIND_INT, 4, false},             {"unsigned int", DEBUG_KIND_INT, 4, true},
      {"long", DEBUG_KIND_INT, 4, false},            {"unsigned long", DEBUG_KIND_INT, 4, true},
      {"__int128", DEBUG_KIND_INT, 16, false},       {"unsigned __int128", DEBUG_KIND_INT, 16, true},
      {"short", DEBUG_KIND_INT, 2, false},           {"unsigned short", DEBUG_KIND_INT, 2, true},
      {"void", DEBUG_KIND_VOID, 0, false},           {"wchar_t", DEBUG_KIND_INT, 4, true},
      {"long long", DEBUG_KIND_INT, 8, false},       {"unsigned long long", DEBUG_KIND_INT, 8, true},
  };
  if (strcmp(text, "...") == 0) {
    if (varargs)
      *varargs = true;
    else
      fprintf(stderr, "Unexpected demangled varargs\n");
    return nullptr;
  }
  for (const builtin_row &row : rows) {
    if (strcmp(row.name, text) != 0)
      continue;
    switch (row.kind) {
    case DEBUG_KIND_INT: return debug_make_int_type(model, row.size, row.is_unsigned);
    case DEBUG_KIND_BOOL: return debug_make_bool_type(model, row.size);
    case DEBUG_KIND_FLOAT: return debug_make_float_type(model, row.size);
    default: return debug_make_void_type(model);
    }
  }
  fprintf(stderr, "Unrecognized demangled builtin type\n");
  return nullptr;
}

// Turns one node of the demangled tree into a model type, recursing through its children. The
// context is the enclosing class while a qualified name is resolved and null otherwise. Null means
// failure, except for "..." with a varargs pointer.
debug_type *cxxabi_component_type(debug_model *model, stabs_reader_state *state, demangle_node *node,
                                  debug_type *context, bool *varargs)
{
  switch (node->kind) {
  case DEMANGLE_NODE_NAME:
  case DEMANGLE_NODE_STD_ABBREVIATION: {
    const char *text = node->u.name.text;
    size_t length = (size_t)node->u.name.length;
    // Inside a class the name is first sought among the types of its fields, and only then among
    // the tags. The lengths are compared first, so that a type name which merely begins with the
    // text doesn't match.
    if (context) {
      debug_field **fields = debug_get_fields(model, context);
      if (fields) {
        for (; *fields; ++fields) {
          const char *type_name = debug_get_type_name(model, (*fields)->type);
          if (type_name && strlen(type_name) == length && strncmp(type_name, text, length) == 0)
            return (*fields)->type;
        }
      }
    }
    return stabs_find_tagged_type(model, state, text, length, DEBUG_KIND_ILLEGAL);
  }
  case DEMANGLE_NODE_QUALIFIED_NAME: {
    // For "A::B" the left side gives A, which then becomes the context in which B is looked up.
    debug_type *outer = cxxabi_component_type(model, state, node->u.children.left, context, nullptr);
    if (!outer)
      return nullptr;
    return cxxabi_component_type(model, state, node->u.children.right, outer, nullptr);
  }
  case DEMANGLE_NODE_TEMPLATE: {
    size_t allocated = 0;
    // A template is looked up by its printed text, arguments included, so the printed form has to
    // agree with the tag in the stabs. The text comes from the heap and is freed after the lookup.
    char *text = demangle_print_components(cxx_component_options, node, 20, &allocated);
    if (!text) {
      fprintf(stderr, "Failed to print demangled template\n");
      return nullptr;
    }
    debug_type *type = stabs_find_tagged_type(model, state, text, strlen(text), DEBUG_KIND_CLASS);
    free(text);
    return type;
  }
  case DEMANGLE_NODE_RESTRICT:
  case DEMANGLE_NODE_VOLATILE:
  case DEMANGLE_NODE_CONST: {
    debug_type *type = cxxabi_component_type(model, state, node->u.children.left, nullptr, nullptr);
    if (!type)
      return nullptr;
    if (node->kind == DEMANGLE_NODE_VOLATILE)
      return debug_make_volatile_type(model, type);
    if (node->kind == DEMANGLE_NODE_CONST)
      return debug_make_const_type(model, type);
    // Restrict has no type of its own here; the type under it is returned unchanged.
    return type;
  }
  case DEMANGLE_NODE_POINTER:
  case DEMANGLE_NODE_LVALUE_REFERENCE: {
    debug_type *type = cxxabi_component_type(model, state, node->u.children.left, nullptr, nullptr);
    if (!type)
      return nullptr;
    return node->kind == DEMANGLE_NODE_POINTER ? debug_make_pointer_type(model, type)
                                               : debug_make_reference_type(model, type);
  }
  case DEMANGLE_NODE_BUILTIN_TYPE: {
    size_t allocated = 0;
    char *text = demangle_print_components(cxx_component_options, node, 20, &allocated);
    if (!text) {
      fprintf(stderr, "Couldn't get demangled builtin type\n");
      return nullptr;
    }
    debug_type *type = builtin_from_text(model, text, varargs);
    free(text);
    return type;
  }
  case DEMANGLE_NODE_FUNCTION_TYPE: {
    // A function type without a return node is given the return type void.
    debug_type *returned = node->u.children.left
                               ? cxxabi_component_type(model, state, node->u.children.left, nullptr, nullptr)
                               : debug_make_void_type(model);
    if (!returned)
      return nullptr;
    bool function_varargs = false;
    bool ok = false;
    debug_type **args = cxxabi_arglist_types(model, state, node->u.children.right, &function_varargs, &ok);
    if (!ok)
      return nullptr;
    return debug_make_function_type(model, returned, args, function_varargs);
  }
  default:
    fprintf(stderr, "Unrecognized demangle component %d\n", (int)node->kind);
    return nullptr;
  }
}

bool starts_with(const char *text, const char *prefix)
{
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The type of a stub method, from its physical name; *physname becomes the
// full name.
debug_type *rebuild_method_type(debug_model *model, stabs_reader_state *state, const char *tag,
                                stabs_type_number number, const char *method_name, debug_type *variant_type,
                                bool is_const, bool is_volatile, const char **physname)
{
  // The class comes from the type number being defined and the return type from the stub itself;
  // only the arguments have to be recovered from the name.
  debug_type *class_type = stabs_find_type(model, state, number);
  debug_type *return_type = debug_get_return_type(model, variant_type);
  if (!return_type) {
    stabs_bad();
    return nullptr;
  }
  const char *name = *physname;
  // Names starting with "__dt", "_$_" or "_._" are destructors, which take no arguments.
  bool is_destructor = starts_with(name, "__dt") ||
                       (name[0] == '_' && (name[1] == '$' || name[1] == '.') && name[1] != '\0' && name[2] == '_');
  // These names are already complete. Anything else is only the argument part of an old-style name
  // and is completed below.
  bool keep = starts_with(name, "__ct") ||
              (name[0] == '_' && name[1] == '_' && ((name[2] >= '0' && name[2] <= '9') || name[2] == 'Q' || name[2] == 't')) ||
              starts_with(name, "_Z") || is_destructor;
  std::string full;
  if (keep) {
    full = name;
  } else {
    if (method_name[0] == 'o' && method_name[1] == 'p' && (method_name[2] == '$' || method_name[2] == '.'))
      return nullptr;
    // Method "get" of tag "Box", const, with the argument text "i" becomes "get__C3Boxi". A
    // constructor, whose name equals the tag, leaves the method name out and gives "__3Boxi".
    if (!tag || strcmp(method_name, tag) != 0)
      full += method_name;
    full += "__";
    if (is_const)
      full += 'C';
    if (is_volatile)
      full += 'V';
    if (tag && !strchr(tag, '<'))
      full += std::to_string(strlen(tag)) + tag;
    full += name;
  }
  const char *full_name = debug_copy_text(model, full.data(), full.size());
  *physname = full_name;

  debug_type **args;
  bool varargs = false;
  // The test uses the text from the stab, not the full name: empty text means no arguments,
  // whereas the full name always has at least "__" by now.
  if (is_destructor || !*name) {
    args = to_model_array<debug_type>(model, {});
  } else if (starts_with(full_name, "_Z")) {
    demangle_node *nodes = nullptr;
    demangle_node *root = demangle_cxx_components(full_name, cxx_component_options, &nodes);
    if (!root) {
      fprintf(stderr, "bad mangled name `%s'\n", full_name);
      return nullptr;
    }
    // A mangled name may also stand for data; only a typed name with a function type on its right
    // has an argument list to convert.
    if (root->kind != DEMANGLE_NODE_TYPED_NAME || !root->u.children.right ||
        root->u.children.right->kind != DEMANGLE_NODE_FUNCTION_TYPE) {
      fprintf(stderr, "Demangled name is not a function\n");
      free(nodes);
      return nullptr;
    }
    bool ok = false;
    args = cxxabi_arglist_types(model, state, root->u.children.right->u.children.right, &varargs, &ok);
    // The nodes are released only after the conversion has walked them, and before the result is
    // checked, so both exits free them.
    free(nodes);
    if (!ok)
      return nullptr;
  } else if (!stabs_demangle_argtypes(model, state, full_name, 0, &args, &varargs)) {
    return nullptr;
  }
  return debug_make_method_type(model, return_type, class_type, args, varargs);
}

// Reads method groups such as "f::20:_ZN1A1fEi;2A.;": name f, type 20, physical name, public
// ("2"), no qualifier ("A"), not virtual ("."). The inner loop gathers the overloads of one name
// until a semicolon closes the group. A further semicolon ends the method list and is left for the
// caller.
bool parse_methods(debug_model *model, stabs_reader_state *state, const char *tag, stabs_type_number number,
                   const char **cursor, const char *end, std::vector<debug_method *> &methods)
{
  const char *p = *cursor;
  while (*p && starts_methods(p)) {
    const char *colons = strstr(p, "::");
    const char *method_name = debug_copy_text(model, p, (size_t)(colons - p));
    p = colons + 2;
    // Operators carry their name after the colons and up to a dot: "op$::+." gives "+".
    if (method_name[0] == 'o' && method_name[1] == 'p' && method_name[2] == '$') {
      const char *dot = strchr(p, '.');
      if (!dot) {
        stabs_bad();
        return false;
      }
      method_name = debug_copy_text(model, p, (size_t)(dot - p));
      p = dot + 1;
    }
    std::vector<debug_method_variant *> variants;
    // Holds a type that was read ahead after a virtual variant and turned out to begin the next
    // overload.
    debug_type *next_type = nullptr;
    for (;;) {
      debug_type *type = next_type;
      next_type = nullptr;
      if (!type) {
        type = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
        if (!type)
          return false;
      }
      if (!expect(&p, ':'))
        return false;
      const char *semicolon = strchr(p, ';');
      if (!semicolon) {
        stabs_bad();
        return false;
      }
      const char *physname = debug_copy_text(model, p, (size_t)(semicolon - p));
      p = semicolon + 1;

      debug_visibility visibility;
      switch (*p) {
      case '0': visibility = DEBUG_VISIBILITY_PRIVATE; break;
      case '1': visibility = DEBUG_VISIBILITY_PROTECTED; break;
      case '\0': stabs_bad(); return false;
      default: visibility = DEBUG_VISIBILITY_PUBLIC; break;
      }
      ++p;

      bool is_const = false;
      bool is_volatile = false;
      switch (*p) {
      case 'A': ++p; break;
      case 'B': is_const = true; ++p; break;
      case 'C': is_volatile = true; ++p; break;
      case 'D': is_const = is_volatile = true; ++p; break;
      // The qualifier letter may be absent. The character is then left in place, because the next
      // switch reads it as the method kind.
      case '*':
      case '.':
      case '?': break;
      default: stabs_warning("const/volatile indicator missing"); break;
      }

      bool is_static = false;
      uint64_t voffset = 0;
      debug_type *context = nullptr;
      switch (*p) {
      case '*': {
        ++p;
        // Only the low 31 bits are the index: 0x80000002 gives 2.
        voffset = stabs_parse_number(&p, nullptr, end) & vtable_index_mask;
        if (!expect(&p, ';'))
          return false;
        if (*p != ';' && *p != '\0') {
          debug_type *after = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
          if (!after)
            return false;
          // The type after a virtual index has two meanings, told apart by what follows it. In
          // "*1;21:" type 21 belongs to the next overload; in "*1;5;" type 5 is the context of
          // this variant.
          if (*p == ':') {
            next_type = after;
          } else if (*p == ';') {
            context = after;
            ++p;
          } else {
            stabs_bad();
            return false;
          }
        }
        break;
      }
      case '?':
        is_static = true;
        ++p;
        break;
      case '.': ++p; break;
      default:
        stabs_warning("member function type missing");
        // The unknown character is skipped, but never the terminating zero byte, which would take
        // the cursor past the string.
        if (*p)
          ++p;
        break;
      }

      bool varargs = false;
      bool is_stub = debug_get_type_kind(model, type) == DEBUG_KIND_METHOD &&
                     !debug_get_parameter_types(model, type, &varargs);
      // Besides stubs, a static method is rebuilt when its physical name doesn't begin with the
      // method name, as with the bare argument text "i" for "make". The call also replaces
      // physname, so the variant below is recorded under the full name.
      if (is_stub || (is_static && !starts_with(physname, method_name))) {
        type = rebuild_method_type(model, state, tag, number, method_name, type, is_const, is_volatile, &physname);
        if (!type)
          return false;
      }
      variants.push_back(is_static ? debug_make_static_method_variant(model, physname, type, visibility, is_const,
                                                                      is_volatile)
                                   : debug_make_method_variant(model, physname, type, visibility, is_const,
                                                               is_volatile, voffset, context));
      // With a type read ahead the cursor stands on the colon after it, so the loop goes on
      // without looking for the end of the group.
      if (next_type)
        continue;
      if (*p == '\0' || *p == ';') {
        if (*p == ';')
          ++p;
        break;
      }
    }
    methods.push_back(debug_make_method(model, method_name, to_model_array(model, variants)));
    if (*p == ';')
      break;
  }
  *cursor = p;
  return true;
}

}  // namespace

// Takes the text after the struct or union letter, for example "8x:1,0,32;y:1,32,32;;": 8 bytes,
// two fields, and a last semicolon that closes the list. The number is that of the type being
// defined; methods use it to find their class and the trailer to recognise the type itself.
// *cursor moves only when the whole type was read.
debug_type *stabs_parse_struct_type(debug_model *model, stabs_reader_state *state, const char *name,
                                    const char **cursor, bool structp, stabs_type_number number, const char *end)
{
  const char *p = *cursor;
  uint64_t size = stabs_parse_number(&p, nullptr, end);

  debug_baseclass **baseclasses = nullptr;
  if (!parse_baseclasses(model, state, &p, end, &baseclasses))
    return nullptr;

  std::vector<debug_field *> fields;
  bool has_static = false;
  // The semicolon is tested first, since starts_methods searches ahead and would look at text
  // behind the end of the field list.
  while (*p != ';' && !starts_methods(p)) {
    if (*p == '\0') {
      stabs_bad();
      return nullptr;
    }
    bool is_static = false;
    debug_field *field = parse_field(model, state, &p, end, &is_static);
    if (!field)
      return nullptr;
    has_static |= is_static;
    fields.push_back(field);
  }

  std::vector<debug_method *> methods;
  if (!parse_methods(model, state, name, number, &p, end, methods))
    return nullptr;

  if (*p == ';')
    ++p;
  bool ownvptr = false;
  debug_type *vptrbase = nullptr;
  // An optional trailer names the class that holds the virtual-table pointer. For type (0,5),
  // "~%(0,5);" means the pointer is its own; another number names the type that supplies it.
  if (*p == '~') {
    ++p;
    if (*p == '+' || *p == '-' || *p == '=')
      ++p;
    if (*p == '%') {
      ++p;
      // The number is read through a second pointer, so that a different holder can be parsed
      // again from its start as a full type.
      const char *q = p;
      stabs_type_number holder;
      if (!stabs_parse_type_number(&q, &holder, end))
        return nullptr;
      if (holder.file == number.file && holder.index == number.index) {
        ownvptr = true;
        p = q;
      } else {
        vptrbase = stabs_parse_type(model, state, nullptr, &p, nullptr, end);
        if (!vptrbase)
          return nullptr;
      }
      const char *semicolon = strchr(p, ';');
      if (!semicolon) {
        stabs_bad();
        return nullptr;
      }
      p = semicolon + 1;
    }
  }
  *cursor = p;

  debug_field **field_array = to_model_array(model, fields);
  // One C++ feature is enough to make a class; without any the result is a plain struct or union.
  // A base list that was present counts even when it is empty, because its array is not null.
  if (ownvptr || baseclasses || has_static || !methods.empty() || vptrbase)
    return debug_make_class_type(model, structp, size, field_array, baseclasses,
                                 methods.empty() ? nullptr : to_model_array(model, methods), vptrbase, ownvptr);
  return debug_make_struct_type(model, structp, size, field_array);
}
