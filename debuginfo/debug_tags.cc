// The tags-file form of the printer: one line per type, member, enumerator,
// typedef, variable, constant and function, in extended format 2.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "debuginfo/debug_printer.h"
#include "support/alloc.h"

namespace {

// Turns a walk over debugging information into tags lines. Type callbacks leave the text of a type
// on the stack in pr_handle, and the callback for whatever uses that type pops the text and prints
// it, so pushes and pops have to stay balanced. While members are handled, the entry of their
// struct or class lies just below the member's type. Struct lines are written at the start, class
// lines at the end, once the base classes are gathered. A function is gathered from
// tg_start_function through its parameters and written by the first tg_start_block.
const char *const access_words[] = {"public", "protected", "private", "/* ignore */"};
// Each word ends in a space because the base class name is joined straight on. There is no word
// for the ignore value, so tg_class_baseclass tests for it before indexing.
const char *const base_access_words[] = {"public ", "protected ", "private "};
// Indexed by kind minus DEBUG_KIND_STRUCT, so the order has to follow the enumerators from
// DEBUG_KIND_STRUCT to DEBUG_KIND_ENUM.
const char *const kind_words[] = {"struct ", "union ", "class ", "union class ", "enum "};

pr_handle *handle_of(void *p) { return static_cast<pr_handle *>(p); }

// Indexes the words by enumerator value; a value beyond DEBUG_VISIBILITY_IGNORE falls back to the
// last word instead of reading past the array.
const char *access_word(debug_visibility visibility)
{
  return visibility <= DEBUG_VISIBILITY_IGNORE ? access_words[visibility] : access_words[DEBUG_VISIBILITY_IGNORE];
}

// Gives an empty string until a file name is set, so the %s in the tags lines never gets a null
// pointer.
const char *file_of(pr_handle *info) { return info->filename ? info->filename : ""; }

// The doubled percent sign prints as one, so id 7 gives "%anon7". The caller frees the result.
char *anonymous_name(unsigned id)
{
  return checked_asprintf("%%anon%u", id);
}

// Serves both the start of a unit and the start of a source file. The handle owns its copy of the
// name, and a null name is stored as an empty string.
bool tg_set_filename(void *p, const char *filename)
{
  pr_handle *info = handle_of(p);
  free(info->filename);
  info->filename = checked_strdup(filename ? filename : "");
  return true;
}

// Needs a non-empty stack, so callers pop the member's type and check what is left before they
// call it.
void tg_fix_visibility(pr_handle *info, debug_visibility visibility)
{
  if (info->stack->visibility != visibility)
    info->stack->visibility = visibility;
}

// Runs the shared enum callback first, since the type text printed below is read from the stack
// entry it leaves on top.
bool tg_enum_type(void *p, const char *tag, const char **names, int64_t *values)
{
  pr_handle *info = handle_of(p);
  if (!pr_enum_type(p, tag, names, values))
    return false;
  // An enum without a tag gets no line of its own, but its enumerators are still written, under
  // "enum:unknown".
  if (tag)
    fprintf(info->stream, "%s\t%s\t0;\"\tkind:e\ttype:%s\n", tag, file_of(info), info->stack->type);
  // The names end at a null pointer and run parallel to the values. A null array means there are
  // no enumerators to write.
  if (names)
    for (size_t i = 0; names[i]; ++i)
      fprintf(info->stream, "%s\t%s\t0;\"\tkind:g\tenum:%s\tvalue:%" PRId64 "\n", names[i], file_of(info),
              tag ? tag : "unknown", values[i]);
  return true;
}

bool tg_start_struct_type(void *p, const char *tag, unsigned id, bool structp, unsigned)
{
  pr_handle *info = handle_of(p);
  char *name = tag ? checked_strdup(tag) : anonymous_name(id);
  push_type(info, name);
  free(name);
  info->stack->flavor = structp ? "struct" : "union";
  // The kind letter is the first letter of the flavor: 's' for a struct, 'u' for a union. The line
  // can go out now because it holds nothing that depends on the fields.
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:%c\n", info->stack->type, file_of(info), info->stack->flavor[0]);
  info->stack->visibility = DEBUG_VISIBILITY_PUBLIC;
  return true;
}

// Expects the field's type on top of the stack and the struct right below. After the pop the top
// entry is the struct, whose flavor and name complete the line.
bool tg_struct_field(void *p, const char *name, uint64_t, uint64_t, debug_visibility visibility)
{
  pr_handle *info = handle_of(p);
  char *type = pop_type(info);
  if (!type)
    return false;
  if (!info->stack) {
    free(type);
    return false;
  }
  tg_fix_visibility(info, visibility);
  // A field without a name gets no line, yet its type has been popped by now, so the next field
  // still finds the struct in place.
  if (name && *name)
    fprintf(info->stream, "%s\t%s\t0;\"\tkind:m\ttype:%s\t%s:%s\taccess:%s\n", name, file_of(info), type,
            info->stack->flavor ? info->stack->flavor : "", info->stack->type, access_word(visibility));
  free(type);
  return true;
}

// The line was written at the start. The entry stays on the stack for the callback that uses the
// finished type, such as tg_define_tag.
bool tg_end_struct_type(void *) { return true; }

bool tg_start_class_type(void *p, const char *tag, unsigned id, bool structp, unsigned, bool vptr, bool ownvptr)
{
  pr_handle *info = handle_of(p);
  info->indent += 2;
  char *base = nullptr;
  // When the virtual table pointer belongs to another class, that class's type was pushed
  // beforehand. It has to come off before the new class name goes on, or it would be buried
  // beneath it.
  if (vptr && !ownvptr) {
    base = pop_type(info);
    if (!base)
      return false;
  }
  char *name = tag ? checked_strdup(tag) : anonymous_name(id);
  push_type(info, name);
  free(name);
  info->stack->flavor = structp ? "class" : "union class";
  if (vptr) {
    append_type(info, " vtable ");
    if (ownvptr) {
      append_type(info, "self ");
    } else {
      append_type(info, base);
      append_type(info, " ");
    }
  }
  free(base);
  // Members of a class start out private, where tg_start_struct_type starts with public.
  info->stack->visibility = DEBUG_VISIBILITY_PRIVATE;
  return true;
}

bool tg_class_static_field(void *p, const char *name, const char *, debug_visibility visibility)
{
  pr_handle *info = handle_of(p);
  // The field's own type is on top, so the class is the entry below. Checking it here also
  // guarantees that a class remains after the pop further down.
  pr_stack *class_entry = info->stack ? info->stack->next : nullptr;
  if (!class_entry)
    return false;
  // For class A and field n this gives "A::n", which is worked into the type text before "static "
  // goes in front.
  char *qualified = checked_asprintf("%s::%s", class_entry->type, name ? name : "");
  bool ok = substitute_type(info, qualified) && prepend_type(info, "static ");
  free(qualified);
  if (!ok)
    return false;
  char *type = pop_type(info);
  if (!type)
    return false;
  tg_fix_visibility(info, visibility);
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:x\ttype:%s\tclass:%s\taccess:%s\n", name ? name : "", file_of(info),
          type, info->stack->type, access_word(visibility));
  free(type);
  return true;
}

// Writes nothing itself: it adds the base to the parents text of the class entry, which
// tg_end_class_type prints after "inherits:".
bool tg_class_baseclass(void *p, uint64_t, bool is_virtual, debug_visibility visibility)
{
  pr_handle *info = handle_of(p);
  char *base = pop_type(info);
  if (!base || !info->stack) {
    free(base);
    return false;
  }
  // Skips the six characters of "class ", so "class Base" is listed as "Base"; with public virtual
  // inheritance the text becomes "public virtual Base".
  const char *name = strncmp(base, "class ", 6) == 0 ? base + 6 : base;
  char *text = checked_asprintf("%s%s%s",
                                visibility < DEBUG_VISIBILITY_IGNORE ? base_access_words[visibility]
                                                                     : "/* unknown visibility */ ",
                                is_virtual ? "virtual " : "", name);
  free(base);
  // The separator goes in only when a base is already listed, so two bases read "public A, private
  // B".
  if (info->stack->parents)
    append_parent(info, ", ");
  append_parent(info, text);
  free(text);
  return true;
}

// The line takes its name from pop_method_variant, through the method pointer, and its class from
// the entry that is then on top.
bool tg_class_method_variant(void *p, const char *, debug_visibility visibility, bool is_const, bool is_volatile,
                             uint64_t, bool context)
{
  pr_handle *info = handle_of(p);
  const char *method = nullptr;
  char *type = pop_method_variant(info, is_const, is_volatile, context, false, &method);
  if (!type)
    return false;
  // A variant with a context has one more type on the stack. It is dropped here so that the class
  // is on top again when its name is printed.
  if (context)
    free(pop_type(info));
  tg_fix_visibility(info, visibility);
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:p\ttype:%s\tclass:%s\n", method, file_of(info), type,
          info->stack->type);
  free(type);
  return true;
}

// Works like tg_class_method_variant, but a static method has no context type, so nothing more has
// to be popped.
bool tg_class_static_method_variant(void *p, const char *, debug_visibility visibility, bool is_const,
                                    bool is_volatile)
{
  pr_handle *info = handle_of(p);
  const char *method = nullptr;
  char *type = pop_method_variant(info, is_const, is_volatile, false, true, &method);
  if (!type)
    return false;
  tg_fix_visibility(info, visibility);
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:p\ttype:%s\tclass:%s\taccess:%s\n", method, file_of(info), type,
          info->stack->type, access_word(visibility));
  free(type);
  return true;
}

bool tg_end_class_type(void *p)
{
  pr_handle *info = handle_of(p);
  pr_stack *top = info->stack;
  if (!top)
    return false;
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:c\ttype:%s", top->type, file_of(info), top->flavor ? top->flavor : "");
  if (top->parents) {
    fprintf(info->stream, "\tinherits:%s", top->parents);
    free(top->parents);
    // The entry stays on the stack after this call, so the pointer is cleared to keep the freed
    // text from being used or freed again.
    top->parents = nullptr;
  }
  fputc('\n', info->stream);
  return true;
}

bool tg_tagged_type_ref(void *p, const char *tag, unsigned id, debug_type_kind kind)
{
  // The range is checked before kind_words is indexed; any kind outside it fails with nothing
  // pushed.
  if (kind < DEBUG_KIND_STRUCT || kind > DEBUG_KIND_ENUM)
    return false;
  pr_handle *info = handle_of(p);
  push_type(info, kind_words[kind - DEBUG_KIND_STRUCT]);
  if (tag)
    return append_type(info, tag);
  // An untagged struct with id 4 is referred to as "struct %anon4", the same name
  // tg_start_struct_type gives it.
  char *name = anonymous_name(id);
  bool ok = append_type(info, name);
  free(name);
  return ok;
}

bool tg_define_typedef(void *p, const char *name)
{
  pr_handle *info = handle_of(p);
  char *type = pop_type(info);
  if (!type)
    return false;
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:t\ttype:%s\n", name, file_of(info), type);
  free(type);
  return true;
}

// The callbacks that built the type have already written its line, so all that is left is to take
// the type off the stack.
bool tg_define_tag(void *p, const char *)
{
  char *type = pop_type(handle_of(p));
  if (!type)
    return false;
  free(type);
  return true;
}

// Pops nothing, unlike tg_constant_of_type: the type text is fixed, and no type is expected on the
// stack. The same holds for tg_float_constant.
bool tg_int_constant(void *p, const char *name, int64_t value)
{
  pr_handle *info = handle_of(p);
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:v\ttype:const int\tvalue:%" PRId64 "\n", name, file_of(info), value);
  return true;
}

bool tg_float_constant(void *p, const char *name, double value)
{
  pr_handle *info = handle_of(p);
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:v\ttype:const double\tvalue:%g\n", name, file_of(info), value);
  return true;
}

bool tg_constant_of_type(void *p, const char *name, int64_t value)
{
  pr_handle *info = handle_of(p);
  char *type = pop_type(info);
  if (!type)
    return false;
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:v\ttype:const %s\tvalue:%" PRId64 "\n", name, file_of(info), type,
          value);
  free(type);
  return true;
}

bool tg_variable(void *p, const char *name, debug_variable_kind kind, uint64_t)
{
  pr_handle *info = handle_of(p);
  char *type = pop_type(info);
  if (!type)
    return false;
  // Without a demangler, or when it returns null, the name is printed as given.
  char *demangled = info->demangler ? info->demangler(info->descriptor, name, pr_demangle_options) : nullptr;
  const char *tag_name = name;
  char *class_name = nullptr;
  if (demangled) {
    if (char *colons = strstr(demangled, "::")) {
      class_name = checked_strndup(demangled, (size_t)(colons - demangled));
      // The split is at the first "::", so "A::n" gives class A and name n. The name points into
      // the demangled text, which therefore has to live until the line is written.
      tag_name = colons + 2;
    } else {
      tag_name = demangled;
    }
  }
  fprintf(info->stream, "%s\t%s\t0;\"\tkind:v\ttype:%s", tag_name, file_of(info), type);
  if (kind == DEBUG_VARIABLE_STATIC || kind == DEBUG_VARIABLE_LOCAL_STATIC)
    fputs("\tfile:", info->stream);
  else if (kind == DEBUG_VARIABLE_REGISTER)
    fputs("\tregister:", info->stream);
  if (class_name)
    fprintf(info->stream, "\tclass:%s", class_name);
  fputc('\n', info->stream);
  free(class_name);
  free(demangled);
  free(type);
  return true;
}

// Borrows fields of the function's stack entry until tg_start_block. The parents field holds the
// bare name. A null method means the name was not demangled, an empty one that it has no class,
// and any other text is the class.
bool tg_start_function(void *p, const char *name, bool global)
{
  pr_handle *info = handle_of(p);
  pr_stack *top = info->stack;
  if (!top)
    return false;
  // tg_start_block tests only whether this is null, and adds "file:" for a static function.
  top->flavor = global ? nullptr : "static";
  char *demangled = info->demangler ? info->demangler(info->descriptor, name, pr_demangle_options) : nullptr;
  if (!substitute_type(info, demangled ? demangled : name)) {
    free(demangled);
    return false;
  }
  free(top->method);
  top->method = nullptr;
  char *bare;
  if (demangled) {
    if (char *colons = strstr(demangled, "::")) {
      top->method = checked_strndup(demangled, (size_t)(colons - demangled));
      bare = checked_strdup(colons + 2);
    } else {
      top->method = checked_strdup("");
      bare = checked_strdup(demangled);
    }
    // Cuts off the parameter list, so "A::f(int)" leaves "f" as the name and "A" as the class.
    if (char *paren = strchr(bare, '('))
      *paren = '\0';
  } else {
    bare = checked_strdup(name);
  }
  free(top->parents);
  top->parents = bare;
  free(demangled);
  // Only a name that was not demangled needs its parameter list built up here; tg_start_block adds
  // the closing parenthesis.
  if (!top->method && !append_type(info, "("))
    return false;
  // Marks a function line as pending and also numbers the next parameter.
  info->parameter = 1;
  return true;
}

bool tg_function_parameter(void *p, const char *name, debug_parameter_kind kind, uint64_t)
{
  pr_handle *info = handle_of(p);
  if (kind == DEBUG_PARAMETER_REFERENCE || kind == DEBUG_PARAMETER_REGISTER_REFERENCE) {
    if (!substitute_type(info, "&|"))
      return false;
  }
  if (!substitute_type(info, name))
    return false;
  // The type is popped even when its text goes unused, so that the function's entry is on top
  // again for the next parameter.
  char *type = pop_type(info);
  if (!type || !info->stack) {
    free(type);
    return false;
  }
  if (!info->stack->method) {
    // Counting starts at 1, so the comma goes before the second and later parameters only.
    if (info->parameter != 1)
      append_type(info, ", ");
    if (kind == DEBUG_PARAMETER_REGISTER || kind == DEBUG_PARAMETER_REGISTER_REFERENCE)
      append_type(info, "register ");
    append_type(info, type);
  }
  free(type);
  ++info->parameter;
  return true;
}

// Carries the address into the section walk and the line number back out, as the callback has just
// one data pointer.
struct line_search {
  pr_handle *info;
  uint64_t address;
  bool found;
  unsigned line;
};

void find_address_line(vexa *descriptor, asection *section, void *data)
{
  line_search *search = static_cast<line_search *>(data);
  // The walk goes on after a hit, so later sections are skipped here. Sections without the alloc
  // flag are passed over too.
  if (search->found || !(section->flags & VEXA_SEC_ALLOC))
    return;
  // The end is exclusive: a section at 0x1000 of size 0x200 takes 0x11ff but not 0x1200.
  if (search->address < section->vma || search->address >= section->vma + section->size)
    return;
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  unsigned discriminator = 0;
  if (descriptor->target && descriptor->target->find_nearest_line &&
      descriptor->target->find_nearest_line(descriptor, search->info->symbols, section,
                                            search->address - section->vma, &file, &function, &line,
                                            &discriminator)) {
    search->found = true;
    search->line = line;
  }
}

bool tg_start_block(void *p, uint64_t address)
{
  pr_handle *info = handle_of(p);
  // Only the first block after tg_start_function finds the counter set. Nested blocks find 0 and
  // write nothing.
  if (info->parameter < 1)
    return true;
  info->parameter = 0;
  pr_stack *top = info->stack;
  if (!top)
    return false;
  fprintf(info->stream, "%s\t%s\t", top->parents ? top->parents : "", file_of(info));
  free(top->parents);
  top->parents = nullptr;
  line_search search{info, address, false, 0};
  if (info->descriptor)
    vexa_map_over_sections(info->descriptor, find_address_line, &search);
  if (search.found)
    fprintf(info->stream, "%u", search.line);
  else
    fputs("??", info->stream);
  char kind_letter = 'f';
  char *class_name = nullptr;
  if (top->method) {
    if (*top->method) {
      kind_letter = 'm';
      // Copied before the entry is popped below, as the class is printed after that.
      class_name = checked_strdup(top->method);
    }
  } else {
    // Closes the list opened in tg_start_function; demangled text never got an opening parenthesis
    // there.
    append_type(info, ")");
  }
  const char *flavor = top->flavor;
  char *type = pop_type(info);
  fprintf(info->stream, ";\"\tkind:%c\ttype:%s", kind_letter, type);
  if (flavor)
    fputs("\tfile:", info->stream);
  if (class_name)
    fprintf(info->stream, "\tclass:%s", class_name);
  fputc('\n', info->stream);
  free(class_name);
  free(type);
  return true;
}

bool tg_nothing_with_address(void *, uint64_t) { return true; }

bool tg_line_number(void *, const char *, uint64_t, uint64_t) { return true; }

}  // namespace

// To be written ahead of the tags. The sorted flag is 0 because lines come out in the order of the
// walk, so a reader must not search them by halving.
void tg_write_header(pr_handle *info)
{
  fputs("!_TAG_FILE_FORMAT\t2\t/extended format/\n", info->stream);
  fputs("!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n", info->stream);
  fputs("!_TAG_PROGRAM_AUTHOR\tThe Quarn developers\t//\n", info->stream);
  fputs("!_TAG_PROGRAM_NAME\tlorvex\t/From Quarn corvane/\n", info->stream);
}

// The pr_ entries for types have to leave their text on the same stack the tg_ entries pop from.
// C++ wants designated initializers in the order the members are declared, so a new entry goes in
// at its declared place.
const debug_write_callbacks tg_write_callbacks = {
    .start_compilation_unit = tg_set_filename,
    .start_source = tg_set_filename,
    .placeholder_type = pr_empty_type,
    .void_type = pr_void_type,
    .int_type = pr_int_type,
    .float_type = pr_float_type,
    .complex_type = pr_complex_type,
    .bool_type = pr_bool_type,
    .enum_type = tg_enum_type,
    .pointer_type = pr_pointer_type,
    .function_type = pr_function_type,
    .reference_type = pr_reference_type,
    .range_type = pr_range_type,
    .array_type = pr_array_type,
    .set_type = pr_set_type,
    .offset_type = pr_offset_type,
    .method_type = pr_method_type,
    .const_type = pr_const_type,
    .volatile_type = pr_volatile_type,
    .start_struct_type = tg_start_struct_type,
    .struct_field = tg_struct_field,
    .end_struct_type = tg_end_struct_type,
    .start_class_type = tg_start_class_type,
    .class_static_field = tg_class_static_field,
    .class_baseclass = tg_class_baseclass,
    .class_start_method = pr_class_start_method,
    .class_method_variant = tg_class_method_variant,
    .class_static_method_variant = tg_class_static_method_variant,
    .class_end_method = pr_class_end_method,
    .end_class_type = tg_end_class_type,
    .named_type_ref = pr_named_type_ref,
    .tagged_type_ref = tg_tagged_type_ref,
    .define_typedef = tg_define_typedef,
    .define_tag = tg_define_tag,
    .int_constant = tg_int_constant,
    .float_constant = tg_float_constant,
    .constant_of_type = tg_constant_of_type,
    .variable = tg_variable,
    .start_function = tg_start_function,
    .function_parameter = tg_function_parameter,
    .start_block = tg_start_block,
    .end_block = tg_nothing_with_address,
    .end_function = pr_end_function,
    .line_number = tg_line_number,
};
