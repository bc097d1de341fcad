// Types of the debugging model: constructors, typedef names and tags,
// lookups and queries.
#include <cstring>
#include <unordered_set>

#include "debuginfo/debug_model.h"

namespace {

// Builds the type graph of a debugging model and answers questions about it. Records come zeroed
// from the model's allocator, so a field that is not set reads as null, zero or false, and several
// queries rely on that. Constructors store the pointers they are given without copying what these
// point to, and those that need an operand return null when it is null, so a failure passes up
// through nested calls. Typedef names and tags are wrapper types tied to an object in the current
// file's namespace. Most queries first strip such wrappers with debug_get_real_type.
template <typename T> T *new_record(debug_model *model)
{
  return static_cast<T *>(debug_alloc_zeroed(model, sizeof(T)));
}

// Size 0 stands for "not known here": debug_get_type_size looks further on it, and
// debug_record_type_size may fill it in later without a warning.
debug_type *new_type(debug_model *model, debug_type_kind kind, unsigned size)
{
  debug_type *type = new_record<debug_type>(model);
  type->kind = kind;
  type->size = size;
  return type;
}

// These are the wrappers debug_get_real_type looks through. Const, volatile and pointer types are
// not among them and count as real types.
bool is_name_kind(debug_type_kind kind)
{
  return kind == DEBUG_KIND_INDIRECT || kind == DEBUG_KIND_NAMED || kind == DEBUG_KIND_TAGGED;
}

// The slot's type of an indirect type, or null when the slot is empty or
// points back at the type itself.
debug_type *indirect_target(debug_type *type)
{
  // The slot is read afresh at each call, so a type stored there after the indirect type was made
  // is picked up.
  debug_type *target = *type->u.indirect->slot;
  return target == type ? nullptr : target;
}

// The name an indirect chain stands for: the first named or tagged type's,
// else the last indirect type's own. A pure indirect cycle stops where it
// comes back (tortoise and hare).
const char *name_through_indirects(debug_type *type)
{
  // The slow pointer moves once for every two steps and only over indirect types already passed.
  // With A and B pointing at each other, starting at A, the two are at B and A, then A and B, then
  // both at B, and B's name is returned.
  debug_type *slow = type;
  for (unsigned steps = 1;; ++steps) {
    if (type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED)
      return type->u.named->name->name;
    if (type->kind != DEBUG_KIND_INDIRECT)
      return nullptr;
    // An empty slot ends the chain, and the indirect type's own name is the best there is.
    debug_type *next = indirect_target(type);
    if (!next)
      return type->u.indirect->name;
    type = next;
    if (steps % 2 == 0)
      slow = indirect_target(slow);
    if (type == slow)
      return type->u.indirect->name;
  }
}

}  // namespace

// Keeps the address of the slot, not its content, so the slot may be filled later. It must not be
// null and has to stay valid as long as the type is used, because lookups read through it.
debug_type *debug_make_indirect_type(debug_model *model, debug_type **slot, const char *name)
{
  debug_type *type = new_type(model, DEBUG_KIND_INDIRECT, 0);
  type->u.indirect = new_record<debug_indirect_info>(model);
  type->u.indirect->slot = slot;
  type->u.indirect->name = name;
  return type;
}

debug_type *debug_make_void_type(debug_model *model) { return new_type(model, DEBUG_KIND_VOID, 0); }

// The sign flag shares the union with the other kinds' data, so it may be read only when the kind
// is DEBUG_KIND_INT.
debug_type *debug_make_int_type(debug_model *model, unsigned size, bool is_unsigned)
{
  debug_type *type = new_type(model, DEBUG_KIND_INT, size);
  type->u.is_unsigned = is_unsigned;
  return type;
}

debug_type *debug_make_float_type(debug_model *model, unsigned size)
{
  return new_type(model, DEBUG_KIND_FLOAT, size);
}

debug_type *debug_make_bool_type(debug_model *model, unsigned size)
{
  return new_type(model, DEBUG_KIND_BOOL, size);
}

debug_type *debug_make_complex_type(debug_model *model, unsigned size)
{
  return new_type(model, DEBUG_KIND_COMPLEX, size);
}

// Base classes, methods and vptrbase stay null from the zeroed record. The size is narrowed to 32
// bits.
debug_type *debug_make_struct_type(debug_model *model, bool structp, uint64_t size,
                                   debug_field **fields)
{
  debug_type *type = new_type(model, structp ? DEBUG_KIND_STRUCT : DEBUG_KIND_UNION, (uint32_t)size);
  type->u.kclass = new_record<debug_class_info>(model);
  type->u.kclass->fields = fields;
  return type;
}

debug_type *debug_make_class_type(debug_model *model, bool structp, uint64_t size,
                                  debug_field **fields, debug_baseclass **baseclasses,
                                  debug_method **methods, debug_type *vptrbase, bool ownvptr)
{
  debug_type *type = new_type(model, structp ? DEBUG_KIND_CLASS : DEBUG_KIND_UNION_CLASS, (uint32_t)size);
  debug_class_info *info = new_record<debug_class_info>(model);
  info->fields = fields;
  info->baseclasses = baseclasses;
  info->methods = methods;
  // A class with its own virtual table pointer names itself here, and the vptrbase argument is
  // ignored; otherwise the argument is stored, null included.
  info->vptrbase = ownvptr ? type : vptrbase;
  type->u.kclass = info;
  return type;
}

// The two arrays run parallel. The size starts at 0, to be set through debug_record_type_size.
debug_type *debug_make_enum_type(debug_model *model, const char **names, int64_t *values)
{
  debug_type *type = new_type(model, DEBUG_KIND_ENUM, 0);
  type->u.kenum = new_record<debug_enum_info>(model);
  type->u.kenum->names = names;
  type->u.kenum->values = values;
  return type;
}

// Each target remembers its pointer type, so asking twice for the same target gives the same
// record. A size recorded on it is therefore seen by everyone who uses that pointer type.
debug_type *debug_make_pointer_type(debug_model *model, debug_type *target)
{
  if (!target)
    return nullptr;
  if (target->pointer)
    return target->pointer;
  debug_type *type = new_type(model, DEBUG_KIND_POINTER, 0);
  type->u.target = target;
  target->pointer = type;
  return type;
}

// Only the return type is required; the argument array is stored as it is, null included.
debug_type *debug_make_function_type(debug_model *model, debug_type *return_type,
                                     debug_type **arg_types, bool varargs)
{
  if (!return_type)
    return nullptr;
  debug_type *type = new_type(model, DEBUG_KIND_FUNCTION, 0);
  type->u.function = new_record<debug_function_type_info>(model);
  type->u.function->return_type = return_type;
  type->u.function->arg_types = arg_types;
  type->u.function->varargs = varargs;
  return type;
}

namespace {

// Shared by reference, const and volatile types. Unlike pointers, the result is not remembered, so
// two calls on one target give two distinct records and comparing addresses does not tell whether
// types are equal.
debug_type *wrap(debug_model *model, debug_type_kind kind, debug_type *target)
{
  if (!target)
    return nullptr;
  debug_type *type = new_type(model, kind, 0);
  type->u.target = target;
  return type;
}

}  // namespace

debug_type *debug_make_reference_type(debug_model *model, debug_type *target)
{
  return wrap(model, DEBUG_KIND_REFERENCE, target);
}

debug_type *debug_make_const_type(debug_model *model, debug_type *type)
{
  return wrap(model, DEBUG_KIND_CONST, type);
}

debug_type *debug_make_volatile_type(debug_model *model, debug_type *type)
{
  return wrap(model, DEBUG_KIND_VOLATILE, type);
}

// The bounds are stored as given, with no check that lower is at most upper.
debug_type *debug_make_range_type(debug_model *model, debug_type *index_type, int64_t lower,
                                  int64_t upper)
{
  if (!index_type)
    return nullptr;
  debug_type *type = new_type(model, DEBUG_KIND_RANGE, 0);
  type->u.range = new_record<debug_range_info>(model);
  *type->u.range = {index_type, lower, upper};
  return type;
}

// Both the element and the range type are required. The bounds are kept in the array record
// itself, apart from those the range type may hold.
debug_type *debug_make_array_type(debug_model *model, debug_type *element_type,
                                  debug_type *range_type, int64_t lower, int64_t upper,
                                  bool stringp)
{
  if (!element_type || !range_type)
    return nullptr;
  debug_type *type = new_type(model, DEBUG_KIND_ARRAY, 0);
  type->u.array = new_record<debug_array_info>(model);
  *type->u.array = {element_type, range_type, lower, upper, stringp};
  return type;
}

debug_type *debug_make_set_type(debug_model *model, debug_type *element, bool bitstringp)
{
  if (!element)
    return nullptr;
  debug_type *type = new_type(model, DEBUG_KIND_SET, 0);
  // The record is filled by position, here and in the constructors around it, so reordering the
  // members of such a struct silently changes what is stored where.
  type->u.set = new_record<debug_set_info>(model);
  *type->u.set = {element, bitstringp};
  return type;
}

// Fails if either type is missing, since both are needed to describe the offset.
debug_type *debug_make_offset_type(debug_model *model, debug_type *base_type,
                                   debug_type *target_type)
{
  if (!base_type || !target_type)
    return nullptr;
  debug_type *type = new_type(model, DEBUG_KIND_OFFSET, 0);
  type->u.offset = new_record<debug_offset_info>(model);
  *type->u.offset = {base_type, target_type};
  return type;
}

// Only a null return type is refused. A null domain or argument array is stored, so readers have
// to allow for it.
debug_type *debug_make_method_type(debug_model *model, debug_type *return_type,
                                   debug_type *domain_type, debug_type **arg_types, bool varargs)
{
  if (!return_type)
    return nullptr;
  debug_type *type = new_type(model, DEBUG_KIND_METHOD, 0);
  type->u.method = new_record<debug_method_type_info>(model);
  *type->u.method = {return_type, domain_type, arg_types, varargs};
  return type;
}

// The is_static flag stays false from the zeroed record, which is what lets the getters below hand
// out the position and size. Both are narrowed to 32 bits.
debug_field *debug_make_field(debug_model *model, const char *name, debug_type *type,
                              uint64_t bitpos, uint64_t bitsize, debug_visibility visibility)
{
  debug_field *field = new_record<debug_field>(model);
  field->name = name;
  field->type = type;
  field->visibility = visibility;
  field->bitpos = (uint32_t)bitpos;
  field->bitsize = (uint32_t)bitsize;
  return field;
}

debug_field *debug_make_static_member(debug_model *model, const char *name, debug_type *type,
                                      const char *physname, debug_visibility visibility)
{
  debug_field *field = new_record<debug_field>(model);
  field->name = name;
  field->type = type;
  field->visibility = visibility;
  // This flag decides how the record is read: debug_get_field_physname then returns the name, and
  // the position and size getters report no value.
  field->is_static = true;
  field->physname = physname;
  return field;
}

debug_baseclass *debug_make_baseclass(debug_model *model, debug_type *type, uint64_t bitpos,
                                      bool is_virtual, debug_visibility visibility)
{
  debug_baseclass *base = new_record<debug_baseclass>(model);
  *base = {type, (uint32_t)bitpos, is_virtual, visibility};
  return base;
}

debug_method *debug_make_method(debug_model *model, const char *name,
                                debug_method_variant **variants)
{
  debug_method *method = new_record<debug_method>(model);
  *method = {name, variants};
  return method;
}

// Takes the context as given; null means there is none.
debug_method_variant *debug_make_method_variant(debug_model *model, const char *physname,
                                                debug_type *type, debug_visibility visibility,
                                                bool is_const, bool is_volatile, uint64_t voffset,
                                                debug_type *context)
{
  debug_method_variant *variant = new_record<debug_method_variant>(model);
  *variant = {physname, type, visibility, is_const, is_volatile, voffset, context};
  return variant;
}

// A static variant is an ordinary one with debug_static_vtable_offset in place of a table offset
// and no context, so that value is what tells the two apart.
debug_method_variant *debug_make_static_method_variant(debug_model *model, const char *physname,
                                                       debug_type *type,
                                                       debug_visibility visibility, bool is_const,
                                                       bool is_volatile)
{
  return debug_make_method_variant(model, physname, type, visibility, is_const, is_volatile,
                                   debug_static_vtable_offset, nullptr);
}

// Needs both a current unit and a current file, and prints a message if either is missing. Each
// call makes a new wrapper, even for a name already in use.
debug_type *debug_name_type(debug_model *model, const char *name, debug_type *type)
{
  if (!name || !type)
    return nullptr;
  if (!model->current_unit || !model->current_file) {
    fprintf(stderr, "%s\n", "debug_name_type: no current file");
    return nullptr;
  }
  debug_type *named = new_type(model, DEBUG_KIND_NAMED, 0);
  debug_name *object = debug_add_to_file_namespace(model, name, DEBUG_OBJECT_TYPE, DEBUG_LINKAGE_NONE);
  // The object and the wrapper point at each other: lookups go from the object to the type, name
  // queries from the type to the object.
  object->u.type = named;
  named->u.named = new_record<debug_named_info>(model);
  *named->u.named = {object, type};
  return named;
}

debug_type *debug_tag_type(debug_model *model, const char *name, debug_type *type)
{
  if (!name || !type)
    return nullptr;
  if (!model->current_file) {
    fprintf(stderr, "%s\n", "debug_tag_type: no current file");
    return nullptr;
  }
  // A type that is already a tag is not wrapped again. The same name returns it unchanged, and a
  // different name is refused with a message.
  if (type->kind == DEBUG_KIND_TAGGED) {
    if (strcmp(type->u.named->name->name, name) == 0)
      return type;
    fprintf(stderr, "%s\n", "debug_tag_type: extra tag attempted");
    return nullptr;
  }
  debug_type *tagged = new_type(model, DEBUG_KIND_TAGGED, 0);
  debug_name *object = debug_add_to_file_namespace(model, name, DEBUG_OBJECT_TAG, DEBUG_LINKAGE_NONE);
  object->u.type = tagged;
  tagged->u.named = new_record<debug_named_info>(model);
  *tagged->u.named = {object, type};
  return tagged;
}

// Makes a tagged type whose inner type has just a kind. Its class or enum record stays null, which
// is why debug_get_fields tests for that.
debug_type *debug_make_undefined_type(debug_model *model, const char *name, debug_type_kind kind)
{
  if (!name)
    return nullptr;
  // A range test, so it relies on the kinds from DEBUG_KIND_STRUCT to DEBUG_KIND_ENUM being
  // declared next to each other.
  if (kind < DEBUG_KIND_STRUCT || kind > DEBUG_KIND_ENUM) {
    fprintf(stderr, "%s\n", "debug_make_undefined_type: unsupported kind");
    return nullptr;
  }
  return debug_tag_type(model, name, new_type(model, kind, 0));
}

bool debug_record_type_size(debug_model *, debug_type *type, unsigned size)
{
  // Going from 0 to 8 is silent, while going from 8 to 4 prints a warning; the new size is stored
  // either way.
  if (type->size != 0 && type->size != size)
    fprintf(stderr, "Warning: changing type size from %d to %d\n", (int)type->size, (int)size);
  type->size = size;
  return true;
}

namespace {

// Returns the first match in list order. DEBUG_KIND_ILLEGAL as the type kind turns the kind test
// off, and a null namespace simply holds nothing.
debug_type *find_type_object(debug_namespace *ns, const char *name, debug_object_kind kind,
                             debug_type_kind type_kind)
{
  if (!ns)
    return nullptr;
  for (debug_name *object = ns->first; object; object = object->next) {
    if (object->kind != kind || strcmp(object->name, name) != 0)
      continue;
    if (type_kind != DEBUG_KIND_ILLEGAL && object->u.type->kind != type_kind)
      continue;
    return object->u.type;
  }
  return nullptr;
}

}  // namespace

debug_type *debug_find_named_type(debug_model *model, const char *name)
{
  if (!model->current_unit) {
    fprintf(stderr, "%s\n", "debug_find_named_type: no current compilation unit");
    return nullptr;
  }
  // Searches from the innermost block outwards, so a local typedef hides one of the same name
  // further out. File-level names come last, and only those of the current unit.
  for (debug_block *block = model->current_block; block; block = block->parent)
    if (debug_type *type = find_type_object(block->locals, name, DEBUG_OBJECT_TYPE, DEBUG_KIND_ILLEGAL))
      return type;
  for (debug_source_file *file = model->current_unit->files; file; file = file->next)
    if (debug_type *type = find_type_object(file->globals, name, DEBUG_OBJECT_TYPE, DEBUG_KIND_ILLEGAL))
      return type;
  return nullptr;
}

// Goes through the files of every unit, so it needs no current unit and can find a tag defined in
// another one. Names local to blocks are not searched.
debug_type *debug_find_tagged_type(debug_model *model, const char *name, debug_type_kind kind)
{
  for (debug_unit *unit = model->units; unit; unit = unit->next)
    for (debug_source_file *file = unit->files; file; file = file->next)
      if (debug_type *type = find_type_object(file->globals, name, DEBUG_OBJECT_TAG, kind))
        return type;
  return nullptr;
}

// Iterative, so that a long chain of typedefs cannot exhaust the stack; the
// types followed so far are the chain, kept in a set once it grows.
debug_type *debug_get_real_type(debug_model *, debug_type *type, const debug_type_chain *chain)
{
  // Types in the caller's chain count as already followed, so running into one of them is reported
  // as a circle too.
  std::unordered_set<const debug_type *> followed;
  for (const debug_type_chain *link = chain; link; link = link->next)
    followed.insert(link->type);
  while (type && is_name_kind(type->kind)) {
    // The insertion fails when the type was met before. For a typedef T of an indirect type whose
    // slot holds T, both are inserted, then T comes round again, and the result is a message and
    // null.
    if (!followed.insert(type).second) {
      const char *name = name_through_indirects(type);
      fprintf(stderr, "debug_get_real_type: circular debug information for %s\n", name ? name : "");
      return nullptr;
    }
    if (type->kind == DEBUG_KIND_INDIRECT) {
      debug_type *target = indirect_target(type);
      // An indirect type that is still unresolved is returned itself, so callers can get
      // DEBUG_KIND_INDIRECT back from a real type.
      if (!target)
        return type;
      type = target;
    } else {
      type = type->u.named->type;
    }
  }
  return type;
}

namespace {

debug_type *real_type(debug_model *model, debug_type *type)
{
  return debug_get_real_type(model, type, nullptr);
}

}  // namespace

// DEBUG_KIND_ILLEGAL covers both a null type and circular information; an unresolved indirect type
// reports DEBUG_KIND_INDIRECT.
debug_type_kind debug_get_type_kind(debug_model *model, debug_type *type)
{
  if (!type)
    return DEBUG_KIND_ILLEGAL;
  type = real_type(model, type);
  return type ? type->kind : DEBUG_KIND_ILLEGAL;
}

// Does not strip the wrappers first, as they are what carries the name. A bare struct or int gives
// null.
const char *debug_get_type_name(debug_model *, debug_type *type)
{
  if (!type)
    return nullptr;
  if (type->kind == DEBUG_KIND_INDIRECT || type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED)
    return name_through_indirects(type);
  return nullptr;
}

uint64_t debug_get_type_size(debug_model *, debug_type *type)
{
  // Bounded, since an indirect cycle has no size to find.
  for (unsigned steps = 0; type && steps < 100000; ++steps) {
    // The first nonzero size on the way wins, so one recorded on a typedef comes before that of
    // its target. A typedef of size 0 over a struct of size 16 gives 16.
    if (type->size != 0)
      return type->size;
    if (type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED)
      type = type->u.named->type;
    else if (type->kind == DEBUG_KIND_INDIRECT)
      type = indirect_target(type);
    else
      return 0;
  }
  return 0;
}

// Looks through typedefs first, so the name of a function type works as well as the type itself.
// Anything but a function or method gives null.
debug_type *debug_get_return_type(debug_model *model, debug_type *type)
{
  if (!type)
    return nullptr;
  type = real_type(model, type);
  if (!type)
    return nullptr;
  if (type->kind == DEBUG_KIND_FUNCTION)
    return type->u.function->return_type;
  if (type->kind == DEBUG_KIND_METHOD)
    return type->u.method->return_type;
  return nullptr;
}

// Writes varargs only for a function or method type, so a caller should set it beforehand. A null
// result can also come from such a type when its argument array is null.
debug_type **debug_get_parameter_types(debug_model *model, debug_type *type, bool *varargs)
{
  if (!type)
    return nullptr;
  type = real_type(model, type);
  if (!type)
    return nullptr;
  if (type->kind == DEBUG_KIND_FUNCTION) {
    *varargs = type->u.function->varargs;
    return type->u.function->arg_types;
  }
  if (type->kind == DEBUG_KIND_METHOD) {
    *varargs = type->u.method->varargs;
    return type->u.method->arg_types;
  }
  return nullptr;
}

// Removes one layer per call: for a const pointer the first call gives the pointer type and the
// second what it points to.
debug_type *debug_get_target_type(debug_model *model, debug_type *type)
{
  if (!type)
    return nullptr;
  type = real_type(model, type);
  if (!type)
    return nullptr;
  switch (type->kind) {
  case DEBUG_KIND_POINTER:
  case DEBUG_KIND_REFERENCE:
  case DEBUG_KIND_CONST:
  case DEBUG_KIND_VOLATILE: return type->u.target;
  default: return nullptr;
  }
}

debug_field **debug_get_fields(debug_model *model, debug_type *type)
{
  if (!type)
    return nullptr;
  type = real_type(model, type);
  if (!type)
    return nullptr;
  switch (type->kind) {
  case DEBUG_KIND_STRUCT:
  case DEBUG_KIND_UNION:
  case DEBUG_KIND_CLASS:
  // A type from debug_make_undefined_type has no class record, so it gives null rather than a
  // list.
  case DEBUG_KIND_UNION_CLASS: return type->u.kclass ? type->u.kclass->fields : nullptr;
  default: return nullptr;
  }
}

debug_type *debug_get_field_type(debug_model *, debug_field *field)
{
  return field ? field->type : nullptr;
}

const char *debug_get_field_name(debug_model *, debug_field *field)
{
  return field ? field->name : nullptr;
}

// All ones means there is no position, for a null or static field. Stored positions are cut to 32
// bits, so none of them can equal this 64-bit value.
uint64_t debug_get_field_bitpos(debug_model *, debug_field *field)
{
  return !field || field->is_static ? ~uint64_t{0} : field->bitpos;
}

uint64_t debug_get_field_bitsize(debug_model *, debug_field *field)
{
  return !field || field->is_static ? ~uint64_t{0} : field->bitsize;
}

// A null field reports DEBUG_VISIBILITY_IGNORE, so that value does not prove a field exists.
debug_visibility debug_get_field_visibility(debug_model *, debug_field *field)
{
  return field ? field->visibility : DEBUG_VISIBILITY_IGNORE;
}

// Null for an ordinary field, since only debug_make_static_member stores such a name.
const char *debug_get_field_physname(debug_model *, debug_field *field)
{
  return field && field->is_static ? field->physname : nullptr;
}
