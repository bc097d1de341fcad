// The printer entry, the stack of type texts and the type callbacks both
// printer forms share, and the C-like form's callbacks.
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "debuginfo/debug_printer.h"
#include "support/alloc.h"

namespace {

// Turns the walk's callbacks into C-like text by means of a stack of half-built declarations. A
// '|' in a text marks where the name or the next declarator goes, and substitute_type fills it.
// Simple types push a text, other types rewrite the top one or fold upper texts into it, and
// members are merged into the struct or class below. The callbacks for variables, functions and
// typedefs insert the name, pop the text and print it. All of them share the handle's stack,
// indentation and parameter counter, so they depend on the walk's order.
const char *const access_words[] = {"public", "protected", "private", "/* ignore */"};
// No word for DEBUG_VISIBILITY_IGNORE here, so the user has to test for it before indexing.
const char *const base_access_words[] = {"public ", "protected ", "private "};
// In the order of the kinds from DEBUG_KIND_STRUCT to DEBUG_KIND_ENUM, as pr_tagged_type_ref
// indexes it.
const char *const kind_words[] = {"struct ", "union ", "class ", "union class ", "enum "};

pr_handle *handle_of(void *p) { return static_cast<pr_handle *>(p); }

// Returns a new text that the caller must free; a and b are left alone, so either may be the text
// about to be replaced.
char *join(const char *a, const char *b)
{
  size_t la = strlen(a);
  size_t lb = strlen(b);
  char *text = static_cast<char *>(checked_malloc(la + lb + 1));
  memcpy(text, a, la);
  memcpy(text + la, b, lb + 1);
  return text;
}

char *format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *format_text(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  char *text = checked_vasprintf(format, args);
  va_end(args);
  return text;
}

void print_indent(pr_handle *info)
{
  for (int i = 0; i < info->indent; ++i)
    putc(' ', info->stream);
}

const char *access_word(debug_visibility visibility)
{
  // Values beyond the table fall back to its last word instead of reading past the end.
  return visibility <= DEBUG_VISIBILITY_IGNORE ? access_words[visibility] : access_words[DEBUG_VISIBILITY_IGNORE];
}

// Substitutes the empty text and pops: the abstract form of the top type.
char *pop_abstract(pr_handle *info)
{
  // Removes the placeholder, so "int *|" comes back as "int *". The caller owns the result.
  if (!substitute_type(info, ""))
    return nullptr;
  return pop_type(info);
}

}  // namespace

// ---- the stack ----

bool push_type(pr_handle *info, const char *type)
{
  if (!type)
    return false;
  // Zeroed memory leaves method and parents null, which pop_type can free without a test.
  pr_stack *entry = static_cast<pr_stack *>(checked_calloc(1, sizeof(pr_stack)));
  entry->next = info->stack;
  // The entry gets its own copy, so callers may pass local buffers and literals.
  entry->type = checked_strdup(type);
  entry->visibility = DEBUG_VISIBILITY_IGNORE;
  info->stack = entry;
  return true;
}

// Needs an entry on the stack. Each edit builds a new text and frees the old one, so pointers into
// the former text are no longer valid afterwards.
bool prepend_type(pr_handle *info, const char *text)
{
  char *joined = join(text, info->stack->type);
  free(info->stack->type);
  info->stack->type = joined;
  return true;
}

bool append_type(pr_handle *info, const char *text)
{
  if (!text)
    return false;
  char *joined = join(info->stack->type, text);
  free(info->stack->type);
  info->stack->type = joined;
  return true;
}

bool substitute_type(pr_handle *info, const char *text)
{
  char *type = info->stack->type;
  // Only the first bar is replaced, and text may bring a new one: "|[10]" put into "int *|" gives
  // "int *|[10]", and the name a then gives "int *a[10]".
  if (char *bar = strchr(type, '|')) {
    size_t before = (size_t)(bar - type);
    size_t length = strlen(text);
    size_t after = strlen(bar + 1);
    char *replaced = static_cast<char *>(checked_malloc(before + length + after + 1));
    memcpy(replaced, type, before);
    memcpy(replaced + before, text, length);
    memcpy(replaced + before + length, bar + 1, after + 1);
    free(type);
    info->stack->type = replaced;
    return true;
  }
  // No bar is left, but text is a declarator. A type with a body or parentheses is wrapped first,
  // so a pointer to "struct s { ... }" becomes "(struct s { ... }) *|".
  if (strchr(text, '|') && (strchr(type, '{') || strchr(type, '('))) {
    // Both calls replace the entry's text and free the one type points to, so type must not be
    // read after this.
    if (!prepend_type(info, "(") || !append_type(info, ")"))
      return false;
  }
  // An empty name adds nothing, not even the blank, which pop_abstract relies on.
  if (*text == '\0')
    return true;
  return append_type(info, " ") && append_type(info, text);
}

char *pop_type(pr_handle *info)
{
  pr_stack *entry = info->stack;
  if (!entry)
    return nullptr;
  // The entry and its helper texts go away here, while the type text passes to the caller, who
  // must free it.
  info->stack = entry->next;
  char *type = entry->type;
  free(entry->method);
  free(entry->parents);
  free(entry);
  return type;
}

// Adds the blanks to the text on the stack, while print_indent writes them to the stream.
// pr_end_struct_type later turns the last two into the closing brace.
bool append_indentation(pr_handle *info)
{
  char *blanks = static_cast<char *>(checked_malloc((size_t)info->indent + 1));
  memset(blanks, ' ', (size_t)info->indent);
  blanks[info->indent] = '\0';
  bool ok = append_type(info, blanks);
  free(blanks);
  return ok;
}

bool append_parent(pr_handle *info, const char *text)
{
  if (!text)
    return false;
  pr_stack *top = info->stack;
  char *joined = join(top->parents ? top->parents : "", text);
  free(top->parents);
  top->parents = joined;
  return true;
}

char *pop_method_variant(pr_handle *info, bool is_const, bool is_volatile, bool context, bool is_static,
                         const char **method)
{
  // Qualifiers go behind the argument list before the name is filled in: "void C::| (int)" becomes
  // "void C::| (int) const" and then "void C::get (int) const".
  if (is_volatile)
    append_type(info, " volatile");
  if (is_const)
    append_type(info, " const");
  // The class lies directly below the variant's type, or one entry deeper when a context type was
  // pushed between them.
  pr_stack *class_entry = info->stack->next;
  if (context && class_entry)
    class_entry = class_entry->next;
  // The name comes from pr_class_start_method; without it there is nothing to put into the text.
  if (!class_entry || !class_entry->method)
    return nullptr;
  if (is_static && !prepend_type(info, "static "))
    return nullptr;
  if (!substitute_type(info, class_entry->method))
    return nullptr;
  // The entry keeps ownership of this name, so it is valid only until the method ends or the next
  // one starts.
  if (method)
    *method = class_entry->method;
  return pop_type(info);
}

void pr_free_stack(pr_handle *info)
{
  while (info->stack)
    free(pop_type(info));
}

// ---- shared type callbacks ----

bool pr_empty_type(void *p) { return push_type(handle_of(p), "<undefined>"); }

bool pr_void_type(void *p) { return push_type(handle_of(p), "void"); }

bool pr_int_type(void *p, unsigned size, bool is_unsigned)
{
  char text[32];
  // Sizes arrive in bytes and are shown in bits: 4 and unsigned give "uint32".
  snprintf(text, sizeof text, "%sint%d", is_unsigned ? "u" : "", (int)(size * 8));
  return push_type(handle_of(p), text);
}

bool pr_float_type(void *p, unsigned size)
{
  // Only sizes 4 and 8 have C names; another size shows its bits, so 10 gives "float80".
  if (size == 4)
    return push_type(handle_of(p), "float");
  if (size == 8)
    return push_type(handle_of(p), "double");
  char text[32];
  snprintf(text, sizeof text, "float%d", (int)(size * 8));
  return push_type(handle_of(p), text);
}

bool pr_complex_type(void *p, unsigned size)
{
  // Reuses the float text, so size 8 gives "complex double".
  return pr_float_type(p, size) && prepend_type(handle_of(p), "complex ");
}

bool pr_bool_type(void *p, unsigned size)
{
  char text[32];
  snprintf(text, sizeof text, "bool%d", (int)(size * 8));
  return push_type(handle_of(p), text);
}

bool pr_enum_type(void *p, const char *tag, const char **names, int64_t *values)
{
  pr_handle *info = handle_of(p);
  if (!push_type(info, "enum "))
    return false;
  if (tag && (!append_type(info, tag) || !append_type(info, " ")))
    return false;
  if (!append_type(info, "{ "))
    return false;
  if (!names) {
    if (!append_type(info, "/* undefined */"))
      return false;
  } else {
    // Follows C's implicit numbering, so only values that break it are printed: 0, 1, 5, 6 give
    // "a, b, c = 5, d".
    int64_t expected = 0;
    for (size_t i = 0; names[i]; ++i) {
      if (i > 0 && !append_type(info, ", "))
        return false;
      if (!append_type(info, names[i]))
        return false;
      if (values[i] != expected) {
        char text[32];
        snprintf(text, sizeof text, " = %" PRId64, values[i]);
        if (!append_type(info, text))
          return false;
        // Counting restarts from the explicit value; the increment below then gives the next
        // implicit one.
        expected = values[i];
      }
      ++expected;
    }
  }
  return append_type(info, " }");
}

bool pr_pointer_type(void *p)
{
  pr_handle *info = handle_of(p);
  // A bar directly before '[' means an array, and '[' binds tighter than '*'. "int |[10]" has to
  // become "int (*|)[10]", or it would read as an array of pointers.
  const char *bar = strchr(info->stack->type, '|');
  return substitute_type(info, bar && bar[1] == '[' ? "(*|)" : "*|");
}

namespace {

// Pops count argument texts (the last one first) into a list "a, b".
bool pop_arguments(pr_handle *info, int count, bool varargs, char **list_out)
{
  // count may be zero or negative; one unused slot is then allocated.
  char **args = static_cast<char **>(checked_calloc(count > 0 ? (size_t)count : 1, sizeof(char *)));
  // The last argument was pushed last, so popping fills the array from its end.
  for (int i = count - 1; i >= 0; --i) {
    args[i] = pop_abstract(info);
    if (!args[i]) {
      // Only the entries above i have been popped so far, and they belong to this function.
      for (int j = i + 1; j < count; ++j)
        free(args[j]);
      free(args);
      return false;
    }
  }
  char *list = checked_strdup("");
  // A negative count means that the arguments are unknown, which must look different from an empty
  // list.
  if (count < 0) {
    char *next = join(list, "/* unknown */");
    free(list);
    list = next;
  } else if (count == 0) {
    // With no named argument the dots stand alone; after named ones they follow a comma.
    if (varargs) {
      free(list);
      list = checked_strdup("...");
    }
  } else {
    for (int i = 0; i < count; ++i) {
      char *next = i == 0 ? join(list, args[i]) : format_text("%s, %s", list, args[i]);
      free(list);
      list = next;
    }
    if (varargs) {
      char *next = join(list, ", ...");
      free(list);
      list = next;
    }
  }
  for (int i = 0; i < count; ++i)
    free(args[i]);
  free(args);
  *list_out = list;
  return true;
}

}  // namespace

bool pr_function_type(void *p, int argcount, bool varargs)
{
  pr_handle *info = handle_of(p);
  char *list;
  if (!pop_arguments(info, argcount, varargs, &list))
    return false;
  // The parentheses keep the place of the name apart from the arguments: "int (|) (int)" turns
  // into "int (*|) (int)" for a pointer to the function.
  char *parameters = format_text("(|) (%s)", list);
  free(list);
  bool ok = substitute_type(info, parameters);
  free(parameters);
  return ok;
}

bool pr_reference_type(void *p) { return substitute_type(handle_of(p), "&|"); }

bool pr_range_type(void *p, int64_t lower, int64_t upper)
{
  pr_handle *info = handle_of(p);
  // Wraps the index type and adds the bounds after it: "int" with 0 and 9 gives "range (int):0:9".
  if (!substitute_type(info, "") || !prepend_type(info, "range ("))
    return false;
  char text[64];
  snprintf(text, sizeof text, "):%" PRId64 ":%" PRId64, lower, upper);
  return append_type(info, text);
}

bool pr_array_type(void *p, int64_t lower, int64_t upper, bool stringp)
{
  pr_handle *info = handle_of(p);
  // The range type lies above the element type, so it is taken off first and the declarator goes
  // into the element's text.
  char *range = pop_type(info);
  if (!range)
    return false;
  char declarator[80];
  // A non-zero lower bound needs both bounds shown. From zero, the inclusive upper bound turns
  // into a count, 9 giving [10], and -1 means that no size is known. The unsigned addition keeps
  // the largest upper bound from overflowing.
  if (lower != 0)
    snprintf(declarator, sizeof declarator, "|[%" PRId64 ":%" PRId64 "]", lower, upper);
  else if (upper == -1)
    snprintf(declarator, sizeof declarator, "|[]");
  else
    snprintf(declarator, sizeof declarator, "|[%" PRId64 "]", (int64_t)((uint64_t)upper + 1));
  bool ok = substitute_type(info, declarator);
  // An index type of "int" is taken as the normal case and left out; others follow the declarator,
  // as in "int |[10]:uint8".
  if (ok && strcmp(range, "int") != 0)
    ok = append_type(info, ":") && append_type(info, range);
  if (ok && stringp)
    ok = append_type(info, " /* string */");
  free(range);
  return ok;
}

bool pr_set_type(void *p, bool bitstringp)
{
  pr_handle *info = handle_of(p);
  // The element type's bar is removed first, because the text ends up inside the braces.
  if (!substitute_type(info, "") || !prepend_type(info, "set { ") || !append_type(info, " }"))
    return false;
  return !bitstringp || append_type(info, "/* bitstring */");
}

bool pr_offset_type(void *p)
{
  pr_handle *info = handle_of(p);
  // The member's type is on top and the class below it.
  char *target = pop_abstract(info);
  if (!target)
    return false;
  // Builds the text outwards from the class: with "int" on top of "C" the result is "int C::|".
  bool ok = substitute_type(info, "") && prepend_type(info, " ") && prepend_type(info, target) &&
            append_type(info, "::|");
  free(target);
  return ok;
}

bool pr_method_type(void *p, bool domain, int argcount, bool varargs)
{
  pr_handle *info = handle_of(p);
  char *domain_text = nullptr;
  if (domain) {
    // The domain was pushed after the arguments, so it must come off before they are popped.
    domain_text = pop_abstract(info);
    if (!domain_text)
      return false;
    // Shortens "class C" to "C" so that the result reads "C::". A text with a further blank, such
    // as one with a body or an id comment, keeps its prefix.
    for (const char *prefix : {"class ", "union class "}) {
      size_t length = strlen(prefix);
      if (strncmp(domain_text, prefix, length) == 0 && !strchr(domain_text + length, ' ')) {
        // Source and target overlap, so memcpy would not do.
        memmove(domain_text, domain_text + length, strlen(domain_text + length) + 1);
        break;
      }
    }
  }
  char *list;
  if (!pop_arguments(info, argcount, varargs, &list)) {
    free(domain_text);
    return false;
  }
  char *method = format_text("%s::| (%s)", domain_text ? domain_text : "", list);
  free(list);
  free(domain_text);
  bool ok = substitute_type(info, method);
  free(method);
  return ok;
}

// The qualifier lands after what it applies to: "int *|" becomes "int *const |", a constant
// pointer and not a pointer to a constant.
bool pr_const_type(void *p) { return substitute_type(handle_of(p), "const |"); }

bool pr_volatile_type(void *p) { return substitute_type(handle_of(p), "volatile |"); }

bool pr_class_start_method(void *p, const char *name)
{
  pr_handle *info = handle_of(p);
  free(info->stack->method);
  // A missing name becomes an empty text, because pop_method_variant takes null to mean that no
  // method was started.
  info->stack->method = checked_strdup(name ? name : "");
  return true;
}

bool pr_class_end_method(void *p)
{
  pr_handle *info = handle_of(p);
  free(info->stack->method);
  // Cleared so that pop_type does not free the name a second time and a variant after the end is
  // refused.
  info->stack->method = nullptr;
  return true;
}

bool pr_named_type_ref(void *p, const char *name)
{
  if (!name)
    return false;
  return push_type(handle_of(p), name);
}

// Nothing is left to print: the function's closing brace comes from the end of its outermost
// block.
bool pr_end_function(void *) { return true; }

// ---- the C-like form ----

namespace {

bool pr_start_compilation_unit(void *p, const char *filename)
{
  fprintf(handle_of(p)->stream, "%s:\n", filename);
  return true;
}

bool pr_start_source(void *p, const char *filename)
{
  fprintf(handle_of(p)->stream, " %s:\n", filename);
  return true;
}

bool pr_fix_visibility(pr_handle *info, debug_visibility visibility)
{
  pr_stack *top = info->stack;
  // A label is written only when the access changes, so members with the same access share one.
  if (top->visibility == visibility)
    return true;
  // Drops one blank of the indentation, which puts the label one column to the left of the
  // members.
  size_t length = strlen(top->type);
  if (length > 0 && top->type[length - 1] == ' ')
    top->type[length - 1] = '\0';
  if (!append_type(info, access_word(visibility)) || !append_type(info, ":\n") || !append_indentation(info))
    return false;
  top->visibility = visibility;
  return true;
}

// Adds a finished member text to the struct or class below it.
bool add_member(pr_handle *info, debug_visibility visibility)
{
  // After this pop the struct or class is on top, and the label and the member are appended to it.
  char *member = pop_type(info);
  if (!member)
    return false;
  bool ok = info->stack && pr_fix_visibility(info, visibility) && append_type(info, member);
  free(member);
  return ok;
}

bool pr_start_struct_type(void *p, const char *tag, unsigned id, bool structp, unsigned size)
{
  pr_handle *info = handle_of(p);
  // Raised before the first line of the body, so the blanks added at the end already have the
  // members' depth.
  info->indent += 2;
  if (!push_type(info, structp ? "struct " : "union "))
    return false;
  char buffer[64];
  if (tag) {
    if (!append_type(info, tag))
      return false;
  } else {
    // The doubled percent sign prints one: id 7 gives "%anon7".
    snprintf(buffer, sizeof buffer, "%%anon%u", id);
    if (!append_type(info, buffer))
      return false;
  }
  if (!append_type(info, " {"))
    return false;
  if (tag || size != 0) {
    if (!append_type(info, " /*"))
      return false;
    if (size != 0) {
      snprintf(buffer, sizeof buffer, " size %u", size);
      append_type(info, buffer);
    }
    if (tag) {
      snprintf(buffer, sizeof buffer, " id %u", id);
      append_type(info, buffer);
    }
    append_type(info, " */");
  }
  append_type(info, "\n");
  // Members of a struct or union are public by default, so no label precedes public ones.
  info->stack->visibility = DEBUG_VISIBILITY_PUBLIC;
  return append_indentation(info);
}

bool pr_struct_field(void *p, const char *name, uint64_t bitpos, uint64_t bitsize, debug_visibility visibility)
{
  pr_handle *info = handle_of(p);
  if (!substitute_type(info, name ? name : "") || !append_type(info, "; /* "))
    return false;
  char buffer[64];
  if (bitsize != 0) {
    snprintf(buffer, sizeof buffer, "bitsize %lu, ", (unsigned long)bitsize);
    append_type(info, buffer);
  }
  snprintf(buffer, sizeof buffer, "bitpos %lu", (unsigned long)bitpos);
  append_type(info, buffer);
  // The member brings the blanks for the following line, so the enclosing text again ends in
  // indentation, ready for another member or the closing brace.
  if (!append_type(info, " */\n") || !append_indentation(info))
    return false;
  return add_member(info, visibility);
}

bool pr_end_struct_type(void *p)
{
  pr_handle *info = handle_of(p);
  if (!info->stack || info->indent < 2)
    return false;
  // The body ends with the blanks of a member line. Turning the last two into "}" and the
  // terminator moves the brace out by one level, so four blanks become two and a brace.
  char *type = info->stack->type;
  size_t length = strlen(type);
  if (length < 2 || type[length - 1] != ' ' || type[length - 2] != ' ')
    return false;
  info->indent -= 2;
  type[length - 2] = '}';
  type[length - 1] = '\0';
  return true;
}

bool pr_start_class_type(void *p, const char *tag, unsigned id, bool structp, unsigned size, bool vptr,
                         bool ownvptr)
{
  pr_handle *info = handle_of(p);
  info->indent += 2;
  char *base = nullptr;
  // The type that holds the vtable pointer was pushed before this call and must come off before
  // the class text is pushed.
  if (vptr && !ownvptr) {
    base = pop_type(info);
    if (!base)
      return false;
  }
  push_type(info, structp ? "class " : "union class ");
  char buffer[64];
  if (tag) {
    append_type(info, tag);
  } else {
    snprintf(buffer, sizeof buffer, "%%anon%u", id);
    append_type(info, buffer);
  }
  append_type(info, " {");
  if (size != 0 || vptr || ownvptr || tag) {
    append_type(info, " /*");
    if (size != 0) {
      snprintf(buffer, sizeof buffer, " size %u", size);
      append_type(info, buffer);
    }
    if (vptr) {
      append_type(info, " vtable ");
      if (ownvptr) {
        append_type(info, "self ");
      } else {
        append_type(info, base);
        append_type(info, " ");
      }
    }
    if (tag) {
      snprintf(buffer, sizeof buffer, " id %u", id);
      append_type(info, buffer);
    }
    append_type(info, " */");
  }
  free(base);
  // Class members are private by default, so the first public member gets a label.
  info->stack->visibility = DEBUG_VISIBILITY_PRIVATE;
  append_type(info, "\n");
  return append_indentation(info);
}

bool pr_class_static_field(void *p, const char *name, const char *physname, debug_visibility visibility)
{
  pr_handle *info = handle_of(p);
  if (!substitute_type(info, name ? name : "") || !prepend_type(info, "static ") || !append_type(info, "; /* ") ||
      !append_type(info, physname ? physname : "") || !append_type(info, " */\n") || !append_indentation(info))
    return false;
  return add_member(info, visibility);
}

// Drops a leading "class " of a base text.
void drop_class_prefix(char *text)
{
  if (strncmp(text, "class ", 6) == 0)
    memmove(text, text + 6, strlen(text + 6) + 1);
}

bool pr_class_baseclass(void *p, uint64_t bitpos, bool is_virtual, debug_visibility visibility)
{
  pr_handle *info = handle_of(p);
  // The base is popped, shortened and pushed again, so that the usual stack edits can put the
  // access words in front of it.
  char *base = pop_abstract(info);
  if (!base)
    return false;
  drop_class_prefix(base);
  push_type(info, base);
  free(base);
  if (is_virtual)
    prepend_type(info, "virtual ");
  prepend_type(info, visibility < DEBUG_VISIBILITY_IGNORE ? base_access_words[visibility] : "/* unknown visibility */ ");
  if (bitpos != 0) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, " /* bitpos %lu */", (unsigned long)bitpos);
    append_type(info, buffer);
  }
  pr_stack *class_entry = info->stack->next;
  if (!class_entry)
    return false;
  // Bases belong before the body, so the text is inserted in front of the first brace and its
  // blank instead of being appended.
  char *brace = strchr(class_entry->type, '{');
  if (!brace || brace == class_entry->type)
    return false;
  char *blank = brace - 1;
  // A colon before the brace is taken as a sign that a base is already listed. "class D {" becomes
  // "class D : public A {" and then "class D : public A, public B {".
  bool has_colon = memchr(class_entry->type, ':', (size_t)(blank - class_entry->type)) != nullptr;
  prepend_type(info, has_colon ? ", " : " : ");
  char *text = pop_type(info);
  size_t before = (size_t)(blank - class_entry->type);
  // Joins the part before the blank, the new base and the rest from the blank on; the old text can
  // be freed only after that.
  char *joined = format_text("%.*s%s%s", (int)before, class_entry->type, text, blank);
  free(text);
  free(class_entry->type);
  class_entry->type = joined;
  return true;
}

bool pr_class_method_variant(void *p, const char *physname, debug_visibility visibility, bool is_const,
                             bool is_volatile, uint64_t voffset, bool context)
{
  pr_handle *info = handle_of(p);
  // Once the variant is popped, the context's text, if there is one, is on top and the class below
  // it. It must come off before anything is added to the class.
  char *variant = pop_method_variant(info, is_const, is_volatile, context, false, nullptr);
  if (!variant)
    return false;
  char *context_text = nullptr;
  if (context) {
    context_text = pop_type(info);
    if (!context_text) {
      free(variant);
      return false;
    }
  }
  bool ok = pr_fix_visibility(info, visibility) && append_type(info, variant) && append_type(info, " /* ") &&
            append_type(info, physname ? physname : "") && append_type(info, " ");
  // The offset is left out when it is zero and there is no context.
  if (ok && (voffset != 0 || context)) {
    if (context)
      ok = append_type(info, "context ") && append_type(info, context_text) && append_type(info, " ");
    char buffer[64];
    snprintf(buffer, sizeof buffer, "voffset %lu", (unsigned long)voffset);
    ok = ok && append_type(info, buffer);
  }
  ok = ok && append_type(info, " */;\n") && append_indentation(info);
  free(variant);
  free(context_text);
  return ok;
}

bool pr_class_static_method_variant(void *p, const char *physname, debug_visibility visibility, bool is_const,
                                    bool is_volatile)
{
  pr_handle *info = handle_of(p);
  char *variant = pop_method_variant(info, is_const, is_volatile, false, true, nullptr);
  if (!variant)
    return false;
  bool ok = pr_fix_visibility(info, visibility) && append_type(info, variant) && append_type(info, " /* ") &&
            append_type(info, physname ? physname : "") && append_type(info, " */;\n") && append_indentation(info);
  free(variant);
  return ok;
}

bool pr_tagged_type_ref(void *p, const char *tag, unsigned id, debug_type_kind kind)
{
  // Guards the index into kind_words, which has words for these five kinds only.
  if (kind < DEBUG_KIND_STRUCT || kind > DEBUG_KIND_ENUM)
    return false;
  pr_handle *info = handle_of(p);
  push_type(info, kind_words[kind - DEBUG_KIND_STRUCT]);
  char buffer[64];
  if (tag) {
    append_type(info, tag);
  } else {
    snprintf(buffer, sizeof buffer, "%%anon%u", id);
    append_type(info, buffer);
  }
  // An unnamed type shows its id in its made-up name already, and an enum shows none.
  if (tag && kind != DEBUG_KIND_ENUM) {
    snprintf(buffer, sizeof buffer, " /* id %u */", id);
    append_type(info, buffer);
  }
  return true;
}

bool pr_define_typedef(void *p, const char *name)
{
  pr_handle *info = handle_of(p);
  // The name goes where the bar is, which can be inside the declarator: "int (*|) (int)" named fn
  // prints as "typedef int (*fn) (int);".
  if (!substitute_type(info, name))
    return false;
  char *type = pop_type(info);
  if (!type)
    return false;
  print_indent(info);
  fprintf(info->stream, "typedef %s;\n", type);
  free(type);
  return true;
}

// The tag argument is not needed, because the callbacks that build the type have already put the
// tag into its text.
bool pr_define_tag(void *p, const char *)
{
  pr_handle *info = handle_of(p);
  char *type = pop_type(info);
  if (!type)
    return false;
  print_indent(info);
  fprintf(info->stream, "%s;\n", type);
  free(type);
  return true;
}

bool pr_int_constant(void *p, const char *name, int64_t value)
{
  pr_handle *info = handle_of(p);
  print_indent(info);
  fprintf(info->stream, "const int %s = %" PRId64 ";\n", name, value);
  return true;
}

bool pr_float_constant(void *p, const char *name, double value)
{
  pr_handle *info = handle_of(p);
  print_indent(info);
  fprintf(info->stream, "const double %s = %g;\n", name, value);
  return true;
}

bool pr_constant_of_type(void *p, const char *name, int64_t value)
{
  pr_handle *info = handle_of(p);
  char *type = pop_type(info);
  if (!type)
    return false;
  print_indent(info);
  fprintf(info->stream, "const %s %s = %" PRId64 ";\n", type, name, value);
  free(type);
  return true;
}

bool pr_variable(void *p, const char *name, debug_variable_kind kind, uint64_t value)
{
  pr_handle *info = handle_of(p);
  if (!substitute_type(info, name))
    return false;
  char *type = pop_type(info);
  if (!type)
    return false;
  print_indent(info);
  if (kind == DEBUG_VARIABLE_STATIC || kind == DEBUG_VARIABLE_LOCAL_STATIC)
    fputs("static ", info->stream);
  else if (kind == DEBUG_VARIABLE_REGISTER)
    fputs("register ", info->stream);
  fprintf(info->stream, "%s /* %#lx */;\n", type, (unsigned long)value);
  free(type);
  return true;
}

bool pr_start_function(void *p, const char *name, bool global)
{
  pr_handle *info = handle_of(p);
  // Joins the return type and the name, so "int *|" and "find" print as "int *find (". The
  // parenthesis stays open for the parameters.
  if (!substitute_type(info, name))
    return false;
  char *type = pop_type(info);
  if (!type)
    return false;
  print_indent(info);
  if (!global)
    fputs("static ", info->stream);
  fprintf(info->stream, "%s (", type);
  free(type);
  // 1 means that the list is open with nothing in it; pr_function_parameter counts up from there.
  info->parameter = 1;
  return true;
}

bool pr_function_parameter(void *p, const char *name, debug_parameter_kind kind, uint64_t value)
{
  pr_handle *info = handle_of(p);
  // The type on the stack is the referenced one, so the "&" is added here, before the name takes
  // the bar's place.
  if (kind == DEBUG_PARAMETER_REFERENCE || kind == DEBUG_PARAMETER_REGISTER_REFERENCE) {
    if (!substitute_type(info, "&|"))
      return false;
  }
  if (!substitute_type(info, name))
    return false;
  char *type = pop_type(info);
  if (!type)
    return false;
  if (info->parameter != 1)
    fputs(", ", info->stream);
  if (kind == DEBUG_PARAMETER_REGISTER || kind == DEBUG_PARAMETER_REGISTER_REFERENCE)
    fputs("register ", info->stream);
  fprintf(info->stream, "%s /* %#lx */", type, (unsigned long)value);
  free(type);
  ++info->parameter;
  return true;
}

bool pr_start_block(void *p, uint64_t address)
{
  pr_handle *info = handle_of(p);
  // A function's first block ends its parameter list. Resetting the counter keeps inner blocks
  // from writing another parenthesis.
  if (info->parameter > 0) {
    fputs(")\n", info->stream);
    info->parameter = 0;
  }
  print_indent(info);
  fprintf(info->stream, "{ /* %#lx */\n", (unsigned long)address);
  info->indent += 2;
  return true;
}

bool pr_end_block(void *p, uint64_t address)
{
  pr_handle *info = handle_of(p);
  // Lowered before printing, so the brace lines up with the one that opened the block.
  info->indent -= 2;
  print_indent(info);
  fprintf(info->stream, "} /* %#lx */\n", (unsigned long)address);
  return true;
}

bool pr_line_number(void *p, const char *filename, uint64_t line, uint64_t address)
{
  pr_handle *info = handle_of(p);
  print_indent(info);
  fprintf(info->stream, "/* file %s line %lu addr %#lx */\n", filename, (unsigned long)line,
          (unsigned long)address);
  return true;
}

}  // namespace

// Classes and structs share pr_end_struct_type, because both start callbacks indent by two and
// leave a text ending in blanks.
const debug_write_callbacks pr_write_callbacks = {
    .start_compilation_unit = pr_start_compilation_unit,
    .start_source = pr_start_source,
    .placeholder_type = pr_empty_type,
    .void_type = pr_void_type,
    .int_type = pr_int_type,
    .float_type = pr_float_type,
    .complex_type = pr_complex_type,
    .bool_type = pr_bool_type,
    .enum_type = pr_enum_type,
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
    .start_struct_type = pr_start_struct_type,
    .struct_field = pr_struct_field,
    .end_struct_type = pr_end_struct_type,
    .start_class_type = pr_start_class_type,
    .class_static_field = pr_class_static_field,
    .class_baseclass = pr_class_baseclass,
    .class_start_method = pr_class_start_method,
    .class_method_variant = pr_class_method_variant,
    .class_static_method_variant = pr_class_static_method_variant,
    .class_end_method = pr_class_end_method,
    .end_class_type = pr_end_struct_type,
    .named_type_ref = pr_named_type_ref,
    .tagged_type_ref = pr_tagged_type_ref,
    .define_typedef = pr_define_typedef,
    .define_tag = pr_define_tag,
    .int_constant = pr_int_constant,
    .float_constant = pr_float_constant,
    .constant_of_type = pr_constant_of_type,
    .variable = pr_variable,
    .start_function = pr_start_function,
    .function_parameter = pr_function_parameter,
    .start_block = pr_start_block,
    .end_block = pr_end_block,
    .end_function = pr_end_function,
    .line_number = pr_line_number,
};

bool print_debug_model(FILE *stream, debug_model *model, vexa *descriptor, asymbol **symbols,
                       debug_demangler demangler, bool tags)
{
  // Starts with an empty stack, no indentation and no open parameter list, the state the callbacks
  // count on.
  pr_handle info{};
  info.stream = stream;
  info.descriptor = descriptor;
  info.symbols = symbols;
  info.demangler = demangler;
  bool ok;
  if (tags) {
    // The tags header has to be written before the walk prints its first entry.
    tg_write_header(&info);
    ok = debug_walk_write(model, &tg_write_callbacks, &info);
  } else {
    ok = debug_walk_write(model, &pr_write_callbacks, &info);
  }
  // A walk that fails midway can leave texts on the stack, so they are freed whatever the result.
  pr_free_stack(&info);
  free(info.filename);
  return ok;
}
