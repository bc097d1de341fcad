// The printer's state and type-text stack, shared by the C-like form and
// the tags-file form.
#pragma once

#include "debuginfo/debug_model.h"

struct pr_stack {
  pr_stack *next;
  char *type;
  debug_visibility visibility;
  char *method;
  const char *flavor;
  char *parents;
};

struct pr_handle {
  FILE *stream;
  int indent;
  pr_stack *stack;
  int parameter;
  char *filename;
  vexa *descriptor;
  asymbol **symbols;
  debug_demangler demangler;
};

// The demangler's option word: parameters and the bit-2 option.
inline constexpr int pr_demangle_options = 3;

bool push_type(pr_handle *info, const char *type);
bool prepend_type(pr_handle *info, const char *text);
bool append_type(pr_handle *info, const char *text);
bool substitute_type(pr_handle *info, const char *text);
char *pop_type(pr_handle *info);
bool append_indentation(pr_handle *info);
bool append_parent(pr_handle *info, const char *text);
// A method variant's type taken off the stack: the qualifiers appended,
// "static " put before it when asked, and the name of the method being
// written put in from the class entry under the top (under the context
// type too when there is one). Null when there is no method or no type.
char *pop_method_variant(pr_handle *info, bool is_const, bool is_volatile, bool context, bool is_static,
                         const char **method);
// Frees every entry left on the stack.
void pr_free_stack(pr_handle *info);

// The callbacks both forms share.
bool pr_empty_type(void *p);
bool pr_void_type(void *p);
bool pr_int_type(void *p, unsigned size, bool is_unsigned);
bool pr_float_type(void *p, unsigned size);
bool pr_complex_type(void *p, unsigned size);
bool pr_bool_type(void *p, unsigned size);
bool pr_enum_type(void *p, const char *tag, const char **names, int64_t *values);
bool pr_pointer_type(void *p);
bool pr_function_type(void *p, int argcount, bool varargs);
bool pr_reference_type(void *p);
bool pr_range_type(void *p, int64_t lower, int64_t upper);
bool pr_array_type(void *p, int64_t lower, int64_t upper, bool stringp);
bool pr_set_type(void *p, bool bitstringp);
bool pr_offset_type(void *p);
bool pr_method_type(void *p, bool domain, int argcount, bool varargs);
bool pr_const_type(void *p);
bool pr_volatile_type(void *p);
bool pr_class_start_method(void *p, const char *name);
bool pr_class_end_method(void *p);
bool pr_named_type_ref(void *p, const char *name);
bool pr_end_function(void *p);

extern const debug_write_callbacks pr_write_callbacks;
extern const debug_write_callbacks tg_write_callbacks;
// The four header lines of the tags file.
void tg_write_header(pr_handle *info);
