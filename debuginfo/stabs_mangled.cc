// Argument types from the mangled names of the scheme before "_Z" (such as
// f__1Ai: method f of class A taking an int), for stub methods.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debuginfo/stabs_reader.h"
#include "support/demangle.h"

namespace {

// A stretch of the mangled name that a later "T" or "N" code can refer to. It points into the name
// itself, which must outlive the parse.
struct type_string {
  const char *start;
  size_t length;
};

// Shared by the parsing functions. They take a cursor and an output pointer; where the output is
// null they check the syntax and move on without building the type. Remembered strings are
// numbered from 0 in the order they are added, and whole is kept for error messages.
struct demangle_state {
  debug_model *model;
  stabs_reader_state *reader;
  const char *whole;
  std::vector<type_string> typestrings;
};

// Returns false so that callers can report and fail in one statement.
bool bad_name(const char *name)
{
  fprintf(stderr, "bad mangled name `%s'\n", name);
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One digit, or several digits ended by "_".
bool read_short_count(const char **p, unsigned *count)
{
  if (!is_digit(**p))
    return false;
  const char *q = *p;
  unsigned long value = 0;
  while (is_digit(*q) && value < 100000000)
    value = value * 10 + (unsigned long)(*q++ - '0');
  // The underscore decides how many digits belong to the count: "12_" gives 12 and moves past the
  // underscore, while "12i" gives 1 and leaves "2i" to be read next. The cap in the loop keeps the
  // value within an unsigned.
  if (q - *p > 1 && *q == '_') {
    *count = (unsigned)value;
    *p = q + 1;
    return true;
  }
  *count = (unsigned)(**p - '0');
  ++*p;
  return true;
}

// A decimal length; false when there is none.
bool read_length(const char **p, size_t *length)
{
  if (!is_digit(**p))
    return false;
  size_t value = 0;
  while (is_digit(**p)) {
    // Tested before the multiplication, so the value cannot overflow. The cursor may already have
    // moved when this fails.
    if (value > 100000000)
      return false;
    value = value * 10 + (size_t)(**p - '0');
    ++*p;
  }
  *length = value;
  return true;
}

// Looks a name up by text. DEBUG_KIND_ILLEGAL means the kind is not known, so a typedef of that
// name is tried before the tags; other kinds go straight to the tags. The copy is needed because
// the name is not null-terminated inside the mangled string.
debug_type *named_or_tagged(demangle_state &ds, const char *name, size_t length, debug_type_kind tag_kind)
{
  std::string text(name, length);
  if (tag_kind == DEBUG_KIND_ILLEGAL) {
    if (debug_type *type = debug_find_named_type(ds.model, text.c_str()))
      return type;
  }
  return stabs_find_tagged_type(ds.model, ds.reader, name, length, tag_kind);
}

bool demangle_type(demangle_state &ds, const char **p, debug_type **out);
bool demangle_args(demangle_state &ds, const char **p, std::vector<debug_type *> *out, bool *varargs);

// Parses "t", a length and name, a parameter count and the parameters, then has the demangler
// spell out the result. For "t3Vec2Zii4" the name is Vec, "Zi" is the type int, and "i4" is an int
// parameter with value 4.
bool demangle_template(demangle_state &ds, const char **p, std::string *printable)
{
  const char *start = *p;
  const char *q = *p + 1;
  size_t length;
  if (!read_length(&q, &length) || length == 0 || strlen(q) < length)
    return bad_name(ds.whole);
  q += length;
  unsigned count;
  if (!read_short_count(&q, &count))
    return bad_name(ds.whole);
  for (unsigned i = 0; i < count; ++i) {
    // "Z" marks a type parameter. Without it the parameter is a value: its type comes first, then
    // the value in a form that depends on the type.
    if (*q == 'Z') {
      ++q;
      if (!demangle_type(ds, &q, nullptr))
        return false;
      continue;
    }
    const char *type_start = q;
    if (!demangle_type(ds, &q, nullptr))
      return false;
    const char *letter = type_start;
    // Skips the modifier letters to find the one that decides the value's form. strchr also
    // matches the terminating null, hence the second test.
    while (strchr("CFMOSUV", *letter) && *letter)
      ++letter;
    switch (*letter) {
    case 'T':
    case 'v': return bad_name(ds.whole);
    case 'b':
      if (*q != '0' && *q != '1')
        return bad_name(ds.whole);
      ++q;
      break;
    case 'c': {
      // An "m" stands for a minus sign, here and in the numeric cases below.
      if (*q == 'm')
        ++q;
      unsigned long value = 0;
      bool any = false;
      while (is_digit(*q)) {
        value = value * 10 + (unsigned long)(*q++ - '0');
        any = true;
      }
      if (!any || value == 0)
        return bad_name(ds.whole);
      break;
    }
    case 'd':
    case 'f':
    case 'r':
      if (*q == 'm')
        ++q;
      while (is_digit(*q))
        ++q;
      if (*q == '.') {
        ++q;
        while (is_digit(*q))
          ++q;
      }
      if (*q == 'e') {
        ++q;
        while (is_digit(*q))
          ++q;
      }
      break;
    case 'P':
    case 'R':
    case 'p': {
      size_t symbol_length;
      // Pointer and reference values are symbol names with a length in front.
      if (!read_length(&q, &symbol_length) || strlen(q) < symbol_length)
        return bad_name(ds.whole);
      q += symbol_length;
      break;
    }
    default:
      if (*q == 'm')
        ++q;
      while (is_digit(*q))
        ++q;
      break;
    }
  }
  *p = q;
  // The template code is made the class of an invented method, because the demangler works on
  // whole symbols. The text before "::NoSuchStrinG" is then the template's name.
  std::string probe = std::string("NoSuchStrinG__") + std::string(start, (size_t)(q - start));
  char *demangled = demangle_symbol(probe.c_str(), DEMANGLE_OPT_BIT_2);
  if (!demangled)
    return bad_name(ds.whole);
  const char *marker = strstr(demangled, "::NoSuchStrinG");
  if (!marker) {
    free(demangled);
    return bad_name(ds.whole);
  }
  std::string text;
  for (const char *c = demangled; c < marker; ++c) {
    // Drops spaces except the one between two closing brackets, so "Vec<int, 4>" becomes
    // "Vec<int,4>" while "A<B<int> >" stays as it is. The name must match the spelling used for
    // the tag lookup.
    if (*c == ' ' && !(c > demangled && c[-1] == '>' && c[1] == '>'))
      continue;
    text += *c;
  }
  free(demangled);
  if (printable)
    *printable = text;
  return true;
}

// Parses a nested name: "Q21A1B" is two parts, A and then B inside it. Counts above 9 are written
// between underscores, as in "Q_12_". A count of zero is rejected.
bool demangle_qualified(demangle_state &ds, const char **p, debug_type **out)
{
  const char *q = *p + 1;
  unsigned count;
  if (is_digit(*q) && *q != '0') {
    count = (unsigned)(*q++ - '0');
    if (*q == '_')
      ++q;
  } else if (*q == '_' && is_digit(q[1]) && q[1] != '0') {
    ++q;
    count = 0;
    while (is_digit(*q) && count < 100000)
      count = count * 10 + (unsigned)(*q++ - '0');
    if (*q != '_')
      return bad_name(ds.whole);
    ++q;
  } else {
    return bad_name(ds.whole);
  }
  debug_type *context = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    if (*q == '_')
      ++q;
    std::string name;
    if (*q == 't') {
      if (!demangle_template(ds, &q, &name))
        return false;
    } else {
      size_t length;
      if (!read_length(&q, &length) || strlen(q) < length)
        return bad_name(ds.whole);
      name.assign(q, length);
      q += length;
    }
    // In a syntax check no types are looked up, so there is no context to track either.
    if (!out)
      continue;
    debug_type *found = nullptr;
    // Looks for the part among the types of the enclosing class's fields, comparing type names.
    if (context) {
      if (debug_field **fields = debug_get_fields(ds.model, context)) {
        for (; *fields; ++fields) {
          const char *type_name = debug_get_type_name(ds.model, (*fields)->type);
          if (type_name && name == type_name) {
            found = (*fields)->type;
            break;
          }
        }
      }
    }
    // Falls back to a lookup by name alone. The parts before the last one must be classes, since
    // they contain something; the last may be of another kind.
    if (!found)
      found = named_or_tagged(ds, name.data(), name.size(), i + 1 == count ? DEBUG_KIND_ILLEGAL : DEBUG_KIND_CLASS);
    context = found;
  }
  if (out)
    *out = context;
  *p = q;
  return true;
}

// A class name of "M" and "O": a length-prefixed name or a "Q" name.
bool demangle_class(demangle_state &ds, const char **p, debug_type **out)
{
  if (**p == 'Q')
    return demangle_qualified(ds, p, out);
  size_t length;
  if (!read_length(p, &length) || strlen(*p) < length)
    return bad_name(ds.whole);
  if (out)
    *out = stabs_find_tagged_type(ds.model, ds.reader, *p, length, DEBUG_KIND_CLASS);
  *p += length;
  return true;
}

// Prefers the type the program itself defines under this name and makes one just when there is
// none.
debug_type *builtin(demangle_state &ds, const char *name, debug_type *(*make)(debug_model *))
{
  if (debug_type *type = debug_find_named_type(ds.model, name))
    return type;
  return make(ds.model);
}

// Reads a single-letter type, a length-prefixed name or a template. The sign flags come from the
// modifiers that demangle_type has read.
bool demangle_base(demangle_state &ds, const char **p, debug_type **out, bool is_unsigned, bool is_signed)
{
  const char *q = *p;
  debug_model *model = ds.model;
  debug_type *type = nullptr;
  // Does nothing in a syntax check, so such a pass adds no types to the model. The lambdas handed
  // to it capture nothing, which lets them convert to plain function pointers.
  auto pick = [&](const char *name, debug_type *(*make)(debug_model *)) {
    if (out)
      type = builtin(ds, name, make);
  };
  if (*q == 'G')
    ++q;
  if (is_digit(*q)) {
    size_t length;
    if (!read_length(&q, &length) || strlen(q) < length)
      return bad_name(ds.whole);
    if (out)
      type = named_or_tagged(ds, q, length, DEBUG_KIND_ILLEGAL);
    q += length;
  } else {
    switch (*q) {
    case 'b': pick("bool", [](debug_model *m) { return debug_make_bool_type(m, 4); }); break;
    case 'c':
      if (is_unsigned)
        pick("unsigned char", [](debug_model *m) { return debug_make_int_type(m, 1, true); });
      else if (is_signed)
        pick("signed char", [](debug_model *m) { return debug_make_int_type(m, 1, false); });
      else
        pick("char", [](debug_model *m) { return debug_make_int_type(m, 1, false); });
      break;
    case 'd': pick("double", [](debug_model *m) { return debug_make_float_type(m, 8); }); break;
    case 'f': pick("float", [](debug_model *m) { return debug_make_float_type(m, 4); }); break;
    case 'r': pick("long double", [](debug_model *m) { return debug_make_float_type(m, 8); }); break;
    case 'i':
      if (is_unsigned)
        pick("unsigned int", [](debug_model *m) { return debug_make_int_type(m, 4, true); });
      else
        pick("int", [](debug_model *m) { return debug_make_int_type(m, 4, false); });
      break;
    case 'l':
      if (is_unsigned)
        pick("long unsigned int", [](debug_model *m) { return debug_make_int_type(m, 4, true); });
      else
        pick("long int", [](debug_model *m) { return debug_make_int_type(m, 4, false); });
      break;
    case 's':
      if (is_unsigned)
        pick("short unsigned int", [](debug_model *m) { return debug_make_int_type(m, 2, true); });
      else
        pick("short int", [](debug_model *m) { return debug_make_int_type(m, 2, false); });
      break;
    case 'x':
      if (is_unsigned)
        pick("long long unsigned int", [](debug_model *m) { return debug_make_int_type(m, 8, true); });
      else
        pick("long long int", [](debug_model *m) { return debug_make_int_type(m, 8, false); });
      break;
    case 'v': pick("void", [](debug_model *m) { return debug_make_void_type(m); }); break;
    case 'w': pick("__wchar_t", [](debug_model *m) { return debug_make_int_type(m, 2, true); }); break;
    case 't': {
      std::string name;
      if (!demangle_template(ds, &q, &name))
        return false;
      // This case returns by itself: demangle_template has already moved past the end, and the
      // shared step below would skip one more character.
      if (out)
        type = stabs_find_tagged_type(model, ds.reader, name.data(), name.size(), DEBUG_KIND_CLASS);
      *p = q;
      if (out)
        *out = type;
      return true;
    }
    default: return bad_name(ds.whole);
    }
    ++q;
  }
  *p = q;
  if (out)
    *out = type;
  return true;
}

// Compound codes recurse for their inner type and return from the switch. Plain types fall out of
// it to the modifier loop. The caller's cursor moves only on success, since the work is done on a
// copy.
bool demangle_type(demangle_state &ds, const char **p, debug_type **out)
{
  debug_model *model = ds.model;
  const char *q = *p;
  debug_type *inner = nullptr;
  // Passes the syntax-only mode down: no output here means none for the inner type.
  debug_type **inner_out = out ? &inner : nullptr;
  switch (*q) {
  case 'A': {
    ++q;
    unsigned long high = 0;
    // The number is the upper bound, not the element count: "A9_i" makes an array of int with
    // bounds 0 and 9. Without digits the bound is 0.
    while (is_digit(*q) && high < 1000000000)
      high = high * 10 + (unsigned long)(*q++ - '0');
    if (*q != '_')
      return bad_name(ds.whole);
    ++q;
    if (!demangle_type(ds, &q, inner_out))
      return false;
    if (out) {
      debug_type *index = debug_find_named_type(model, "int");
      if (!index)
        index = debug_make_int_type(model, 4, false);
      *out = debug_make_array_type(model, inner, index, 0, (int64_t)high, false);
    }
    *p = q;
    return true;
  }
  case 'F': {
    ++q;
    std::vector<debug_type *> args;
    bool varargs = false;
    // The arguments end at "_" and the return type follows, so "Fi_v" is a function taking int and
    // returning void.
    if (!demangle_args(ds, &q, out ? &args : nullptr, &varargs))
      return false;
    if (*q != '_')
      return bad_name(ds.whole);
    ++q;
    if (!demangle_type(ds, &q, inner_out))
      return false;
    if (out) {
      // The vector ends with this call, so the list is copied into model memory, with one extra
      // slot for the null that ends it.
      debug_type **array = static_cast<debug_type **>(debug_alloc(model, (args.size() + 1) * sizeof(debug_type *)));
      for (size_t i = 0; i < args.size(); ++i)
        array[i] = args[i];
      array[args.size()] = nullptr;
      *out = debug_make_function_type(model, inner, array, varargs);
    }
    *p = q;
    return true;
  }
  case 'G':
    // Before a digit the "G" is left to demangle_base, which skips it and reads the name.
    if (is_digit(q[1]))
      break;
    ++q;
    if (!demangle_type(ds, &q, out))
      return false;
    *p = q;
    return true;
  case 'M':
  case 'O': {
    // "M1AFi_v" is a method of A taking int and returning void; "O1A_i" is an offset into A of
    // type int.
    bool member = *q == 'M';
    ++q;
    debug_type *class_type = nullptr;
    if (!demangle_class(ds, &q, out ? &class_type : nullptr))
      return false;
    if (member) {
      if (*q == 'C' || *q == 'V')
        ++q;
      if (*q != 'F')
        return bad_name(ds.whole);
      ++q;
      std::vector<debug_type *> args;
      bool varargs = false;
      if (!demangle_args(ds, &q, out ? &args : nullptr, &varargs))
        return false;
      if (*q != '_')
        return bad_name(ds.whole);
      ++q;
      if (!demangle_type(ds, &q, inner_out))
        return false;
      if (out) {
        debug_type **array =
            static_cast<debug_type **>(debug_alloc(model, (args.size() + 1) * sizeof(debug_type *)));
        for (size_t i = 0; i < args.size(); ++i)
          array[i] = args[i];
        array[args.size()] = nullptr;
        *out = debug_make_method_type(model, inner, class_type, array, varargs);
      }
    } else {
      if (*q != '_')
        return bad_name(ds.whole);
      ++q;
      if (!demangle_type(ds, &q, inner_out))
        return false;
      if (out)
        *out = debug_make_offset_type(model, class_type, inner);
    }
    *p = q;
    return true;
  }
  case 'P':
  case 'p':
  case 'R': {
    bool reference = *q == 'R';
    ++q;
    if (!demangle_type(ds, &q, inner_out))
      return false;
    if (out)
      *out = reference ? debug_make_reference_type(model, inner) : debug_make_pointer_type(model, inner);
    *p = q;
    return true;
  }
  case 'Q':
    if (!demangle_qualified(ds, &q, out))
      return false;
    *p = q;
    return true;
  case 'T': {
    ++q;
    unsigned index;
    if (!read_short_count(&q, &index) || index >= ds.typestrings.size())
      return bad_name(ds.whole);
    // Parses the remembered text again with a cursor of its own, so that q stays just behind the
    // index.
    const char *again = ds.typestrings[index].start;
    if (!demangle_type(ds, &again, out))
      return false;
    *p = q;
    return true;
  }
  default: break;
  }

  bool is_const = false;
  bool is_volatile = false;
  bool is_unsigned = false;
  bool is_signed = false;
  // Modifiers may come in any order. They apply to the plain type that follows: in "PCc" the
  // pointer case recurses first, so the result is a pointer to const char.
  for (;; ++q) {
    if (*q == 'C')
      is_const = true;
    else if (*q == 'S')
      is_signed = true;
    else if (*q == 'U')
      is_unsigned = true;
    else if (*q == 'V')
      is_volatile = true;
    else
      break;
  }
  if (!demangle_base(ds, &q, inner_out, is_unsigned, is_signed))
    return false;
  if (out) {
    // Const is applied first, so a type with both modifiers is a volatile wrapper around a const
    // one.
    if (is_const)
      inner = debug_make_const_type(model, inner);
    if (is_volatile)
      inner = debug_make_volatile_type(model, inner);
    *out = inner;
  }
  *p = q;
  return true;
}

// Reads types up to the end, "_" or "e" and remembers their text. The "_" is left for the caller,
// which needs it to find the return type. A final "e" stands for variable arguments.
bool demangle_args(demangle_state &ds, const char **p, std::vector<debug_type *> *out, bool *varargs)
{
  const char *q = *p;
  while (*q && *q != '_' && *q != 'e') {
    if (*q == 'T' || *q == 'N') {
      // "T" repeats one remembered type, "N" repeats it count times. In "f__1AiN21" entry 0 is
      // "1A" and entry 1 is "i", so "N21" adds two more ints.
      unsigned count = 1;
      bool repeat = *q == 'N';
      ++q;
      if (repeat && !read_short_count(&q, &count))
        return bad_name(ds.whole);
      unsigned index;
      if (!read_short_count(&q, &index) || index >= ds.typestrings.size())
        return bad_name(ds.whole);
      for (unsigned i = 0; i < count; ++i) {
        // Copied rather than referenced, because the push below can reallocate the vector.
        type_string remembered = ds.typestrings[index];
        const char *again = remembered.start;
        debug_type *type = nullptr;
        if (!demangle_type(ds, &again, out ? &type : nullptr))
          return false;
        if (out) {
          if (!type)
            return false;
          out->push_back(type);
        }
        ds.typestrings.push_back(remembered);
      }
      continue;
    }
    const char *start = q;
    debug_type *type = nullptr;
    if (!demangle_type(ds, &q, out ? &type : nullptr))
      return false;
    if (out) {
      if (!type)
        return false;
      out->push_back(type);
    }
    // Added after the parse, so the arguments inside a function type get lower numbers than the
    // type itself: in "f__1APFi_v" entry 1 is "i" and entry 2 is "PFi_v".
    ds.typestrings.push_back({start, (size_t)(q - start)});
  }
  if (*q == 'e') {
    ++q;
    if (varargs)
      *varargs = true;
  }
  *p = q;
  return true;
}

}  // namespace

// Finds where the method name ends, reads past the class and builds the argument list. A nonzero
// prefix_length gives the offset of the "__" separator; with 0 it is searched for. On success
// args_out receives a null-terminated array; on failure it is left alone, though varargs_out has
// been cleared.
bool stabs_demangle_argtypes(debug_model *model, stabs_reader_state *state, const char *physname,
                             size_t prefix_length, debug_type ***args_out, bool *varargs_out)
{
  demangle_state ds{model, state, physname, {}};
  *varargs_out = false;
  const char *scan;
  if (prefix_length > 0) {
    scan = physname + prefix_length;
  } else {
    scan = strstr(physname, "__");
    if (scan)
      while (scan[2] == '_')
        ++scan;
  }
  if (!scan || strncmp(scan, "__", 2) != 0)
    return bad_name(physname);

  const char *p;
  if (scan != physname) {
    if (scan[2] == '\0')
      return bad_name(physname);
    if (strncmp(physname, "type", 4) == 0 && (physname[4] == '.' || physname[4] == '$')) {
      // The name contains a type of its own. It is parsed only to check it, and the result is not
      // kept.
      const char *q = physname + 5;
      if (!demangle_type(ds, &q, nullptr))
        return false;
    } else if (physname[0] == '_' && physname[1] == '_' && physname[2] == 'o' && physname[3] == 'p') {
      const char *q = physname + 4;
      if (!demangle_type(ds, &q, nullptr))
        return false;
    }
    p = scan + 2;
  } else if (is_digit(physname[2]) || physname[2] == 'Q' || physname[2] == 't') {
    // The class follows the leading "__" directly, so there is no method name, as in "__1Ai".
    p = physname + 2;
  } else {
    // The method name itself starts with underscores. In "__pl__1Ai" they are skipped, and the
    // next "__" leads to "1Ai".
    const char *q = physname;
    while (*q == '_')
      ++q;
    const char *next = strstr(q, "__");
    if (!next || next[2] == '\0')
      return bad_name(physname);
    p = next + 2;
  }

  // Markers and the class come first; "F" or any other character starts
  // the argument list, which ends the walk.
  std::vector<debug_type *> args;
  while (*p) {
    if (*p == 'C' || *p == 'S') {
      ++p;
      continue;
    }
    if (*p == '_')
      return bad_name(physname);
    if (*p == 'Q' || *p == 't' || is_digit(*p)) {
      const char *start = p;
      if (*p == 'Q') {
        if (!demangle_qualified(ds, &p, nullptr))
          return false;
      } else if (*p == 't') {
        if (!demangle_template(ds, &p, nullptr))
          return false;
      } else {
        size_t length;
        if (!read_length(&p, &length) || strlen(p) < length)
          return bad_name(physname);
        p += length;
      }
      // The class takes an entry before the arguments do, so in "f__1Ai" the "1A" is entry 0 and
      // the int is entry 1.
      ds.typestrings.push_back({start, (size_t)(p - start)});
      continue;
    }
    if (*p == 'F')
      ++p;
    if (!demangle_args(ds, &p, &args, varargs_out))
      return false;
    break;
  }
  // A name without an argument list gets an empty one.
  debug_type **array = static_cast<debug_type **>(debug_alloc(model, (args.size() + 1) * sizeof(debug_type *)));
  if (array == nullptr) {
    fprintf(stderr, "no argument types in mangled string\n");
    return false;
  }
  for (size_t i = 0; i < args.size(); ++i)
    array[i] = args[i];
  // The extra slot makes this valid for an empty list too, where the array holds just the null.
  array[args.size()] = nullptr;
  *args_out = array;
  return true;
}
