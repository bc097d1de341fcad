// The one walk over a model: units, files, named objects, functions,
// blocks, lines and types, reported to a writer through its callbacks.
#include <vector>

#include "debuginfo/debug_model.h"

namespace {

// Types nested deeper than this (only hostile input builds them) are
// written as placeholders instead of exhausting the stack.
constexpr unsigned max_type_depth = 2000;

// Carries what the write functions share. The changing state of a walk, meaning the mark, the
// class ids and the line cursor, sits in the model, so two walks over one model must not overlap.
// A false callback result is passed straight up and ends the walk.
struct walker {
  debug_model *model;
  const debug_write_callbacks *cb;
  void *handle;
};

bool write_type(walker &w, debug_type *type, debug_name *name, unsigned depth);
bool write_name(walker &w, debug_name *object);

// Reports the line entries below limit and leaves the cursor on the first one at or above it,
// where the next call resumes. With entries at 10, 14 and 20, a limit of 20 reports two, and a
// later limit of 30 reports the third.
bool write_pending_lines(walker &w, uint64_t limit)
{
  debug_model *model = w.model;
  while (debug_line_batch *batch = model->walk_lines) {
    unsigned index = model->walk_line_index;
    // A batch ends at its last slot or at the first slot whose line is debug_no_address. The bound
    // is tested first, since a full batch has no such end slot.
    if (index >= debug_line_batch_slots || batch->lines[index] == debug_no_address) {
      model->walk_lines = batch->next;
      model->walk_line_index = 0;
      continue;
    }
    if (batch->addresses[index] >= limit)
      break;
    if (!w.cb->line_number(w.handle, batch->file->name, batch->lines[index], batch->addresses[index]))
      return false;
    ++model->walk_line_index;
  }
  return true;
}

// Names a tagged type instead of expanding it, which lets recursive types end. The tag comes from
// the wrapper, the kind and class id from the type behind it.
bool write_tag_reference(walker &w, debug_type *tagged)
{
  debug_model *model = w.model;
  const char *tag = tagged->u.named->name->name;
  debug_type *real = debug_get_real_type(model, tagged, nullptr);
  if (!real)
    return w.cb->placeholder_type(w.handle);
  switch (real->kind) {
  case DEBUG_KIND_STRUCT:
  case DEBUG_KIND_UNION:
  case DEBUG_KIND_CLASS:
  case DEBUG_KIND_UNION_CLASS:
    if (real->u.kclass) {
      // base_id is a copy of class_id taken when the walk began, so ids up to it predate this
      // walk. With a base_id of 7, a class with id 5 is numbered again and one with id 8 keeps its
      // number. A reference written ahead of the definition thus carries the same id.
      if (real->u.kclass->id <= model->base_id)
        debug_set_class_id(model, tag, real);
      return w.cb->tagged_type_ref(w.handle, tag, real->u.kclass->id, real->kind);
    }
    break;
  default: break;
  }
  // Enums and classes without class info have no id to give, so the writer gets 0.
  return w.cb->tagged_type_ref(w.handle, tag, 0, real->kind);
}

bool write_struct(walker &w, debug_type *type, const char *tag, unsigned depth)
{
  debug_model *model = w.model;
  bool structp = type->kind == DEBUG_KIND_STRUCT;
  debug_class_info *info = type->u.kclass;
  // Without class info there are no members to list, but the writer still gets a matched start and
  // end, with id 0.
  if (!info)
    return w.cb->start_struct_type(w.handle, tag, 0, structp, type->size) && w.cb->end_struct_type(w.handle);
  if (info->id <= model->base_id)
    debug_set_class_id(model, tag, type);
  if (info->mark == model->mark)
    return w.cb->tagged_type_ref(w.handle, tag, info->id, type->kind);
  // Marked before the fields are written, so that a field leading back to this struct ends in the
  // reference above instead of starting the struct again.
  info->mark = model->mark;
  if (!w.cb->start_struct_type(w.handle, tag, info->id, structp, type->size))
    return false;
  if (info->fields) {
    for (debug_field **field = info->fields; *field; ++field) {
      // The type goes first, because struct_field passes no type of its own and belongs to the one
      // just written.
      if (!write_type(w, (*field)->type, nullptr, depth) ||
          !w.cb->struct_field(w.handle, (*field)->name, (*field)->bitpos, (*field)->bitsize, (*field)->visibility))
        return false;
    }
  }
  return w.cb->end_struct_type(w.handle);
}

// Follows the scheme of write_struct, then adds base classes and methods, in that order after the
// fields.
bool write_class(walker &w, debug_type *type, const char *tag, unsigned depth)
{
  debug_model *model = w.model;
  bool structp = type->kind == DEBUG_KIND_CLASS;
  debug_class_info *info = type->u.kclass;
  if (!info)
    return w.cb->start_class_type(w.handle, tag, 0, structp, type->size, false, false) &&
           w.cb->end_class_type(w.handle);
  if (info->id <= model->base_id)
    debug_set_class_id(model, tag, type);
  if (info->mark == model->mark)
    return w.cb->tagged_type_ref(w.handle, tag, info->id, type->kind);
  info->mark = model->mark;
  // The class holding the virtual table pointer is written ahead of start_class_type, whose last
  // two flags say whether there is one and whether it is this class. In the latter case nothing
  // may be written here: the mark is already set, so the result would be a stray reference.
  if (info->vptrbase && info->vptrbase != type && !write_type(w, info->vptrbase, nullptr, depth))
    return false;
  if (!w.cb->start_class_type(w.handle, tag, info->id, structp, type->size, info->vptrbase != nullptr,
                              info->vptrbase == type))
    return false;
  if (info->fields) {
    for (debug_field **slot = info->fields; *slot; ++slot) {
      debug_field *field = *slot;
      if (!write_type(w, field->type, nullptr, depth))
        return false;
      bool ok = field->is_static
                    ? w.cb->class_static_field(w.handle, field->name, field->physname, field->visibility)
                    : w.cb->struct_field(w.handle, field->name, field->bitpos, field->bitsize, field->visibility);
      if (!ok)
        return false;
    }
  }
  if (info->baseclasses) {
    for (debug_baseclass **slot = info->baseclasses; *slot; ++slot) {
      debug_baseclass *base = *slot;
      if (!write_type(w, base->type, nullptr, depth) ||
          !w.cb->class_baseclass(w.handle, base->bitpos, base->is_virtual, base->visibility))
        return false;
    }
  }
  if (info->methods) {
    for (debug_method **slot = info->methods; *slot; ++slot) {
      debug_method *method = *slot;
      if (!w.cb->class_start_method(w.handle, method->name))
        return false;
      if (method->variants) {
        for (debug_method_variant **vslot = method->variants; *vslot; ++vslot) {
          debug_method_variant *variant = *vslot;
          // The optional context type precedes the method type. The last argument of
          // class_method_variant tells the writer whether that extra type was written, so this
          // test and that flag must agree.
          if (variant->context && !write_type(w, variant->context, nullptr, depth))
            return false;
          if (!write_type(w, variant->type, nullptr, depth))
            return false;
          // For a static variant voffset is only a marker, so it is not passed on as a table
          // offset.
          bool ok = variant->voffset == debug_static_vtable_offset
                        ? w.cb->class_static_method_variant(w.handle, variant->physname, variant->visibility,
                                                            variant->is_const, variant->is_volatile)
                        : w.cb->class_method_variant(w.handle, variant->physname, variant->visibility,
                                                     variant->is_const, variant->is_volatile, variant->voffset,
                                                     variant->context != nullptr);
          if (!ok)
            return false;
        }
      }
      if (!w.cb->class_end_method(w.handle))
        return false;
    }
  }
  return w.cb->end_class_type(w.handle);
}

// Writes a null-terminated list and counts it. A count of -1 means there is no list at all, 0
// means an empty one, and two types before the null give 2.
bool write_type_array(walker &w, debug_type **types, int *count, unsigned depth)
{
  *count = -1;
  if (!types)
    return true;
  *count = 0;
  for (; *types; ++types, ++*count)
    if (!write_type(w, *types, nullptr, depth))
      return false;
  return true;
}

// Writes the parts of a type first and the callback that combines them last: a pointer to const
// int arrives as int_type, const_type, pointer_type. The name argument is the object being
// defined, or null where the type is merely used. Wrappers are followed by the loop, while real
// parts recurse.
bool write_type(walker &w, debug_type *type, debug_name *name, unsigned depth)
{
  debug_model *model = w.model;
  // The depth is passed by value, so it counts nesting along one path and not the types written in
  // total. The placeholder still gives the caller one type to build on.
  if (++depth > max_type_depth)
    return w.cb->placeholder_type(w.handle);
  for (;;) {
    if (!type)
      return w.cb->placeholder_type(w.handle);
    type->mark = model->mark;
    if (type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED) {
      debug_name *tag_object = type->u.named->name;
      // A name marked in this walk is already written or is being written, so a reference is
      // enough.
      if (tag_object->mark == model->mark) {
        if (type->kind == DEBUG_KIND_NAMED)
          return w.cb->named_type_ref(w.handle, tag_object->name);
        return write_tag_reference(w, type);
      }
      // A tag that is used rather than defined here becomes a reference, even when its definition
      // comes later. Passing the tag's own object as the name, as write_name does, leads on to the
      // definition.
      if (type->kind == DEBUG_KIND_TAGGED && tag_object != name)
        return write_tag_reference(w, type);
    }
    const char *tag = nullptr;
    if (name) {
      // The mark is set before the body is written, so uses of the name inside its own definition
      // become references. The tag text is taken once the loop has reached the type behind the
      // wrappers.
      name->mark = model->mark;
      if (type->kind != DEBUG_KIND_NAMED && type->kind != DEBUG_KIND_TAGGED && name->kind == DEBUG_OBJECT_TAG)
        tag = name->name;
    }
    int count;
    switch (type->kind) {
    case DEBUG_KIND_ILLEGAL:
      fprintf(stderr, "%s\n", "debug_write_type: illegal type encountered");
      return false;
    case DEBUG_KIND_INDIRECT: {
      debug_type *target = *type->u.indirect->slot;
      // An unfilled slot, or a target already visited in this walk, gives a placeholder. This
      // keeps indirect types that point at each other from looping.
      if (!target || target->mark == model->mark)
        return w.cb->placeholder_type(w.handle);
      type = target;
      continue;
    }
    case DEBUG_KIND_VOID: return w.cb->void_type(w.handle);
    case DEBUG_KIND_INT: return w.cb->int_type(w.handle, type->size, type->u.is_unsigned);
    case DEBUG_KIND_FLOAT: return w.cb->float_type(w.handle, type->size);
    case DEBUG_KIND_COMPLEX: return w.cb->complex_type(w.handle, type->size);
    case DEBUG_KIND_BOOL: return w.cb->bool_type(w.handle, type->size);
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION: return write_struct(w, type, tag, depth);
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS: return write_class(w, type, tag, depth);
    case DEBUG_KIND_ENUM:
      if (!type->u.kenum)
        return w.cb->enum_type(w.handle, tag, nullptr, nullptr);
      return w.cb->enum_type(w.handle, tag, type->u.kenum->names, type->u.kenum->values);
    case DEBUG_KIND_POINTER:
      return write_type(w, type->u.target, nullptr, depth) && w.cb->pointer_type(w.handle);
    case DEBUG_KIND_REFERENCE:
      return write_type(w, type->u.target, nullptr, depth) && w.cb->reference_type(w.handle);
    case DEBUG_KIND_CONST:
      return write_type(w, type->u.target, nullptr, depth) && w.cb->const_type(w.handle);
    case DEBUG_KIND_VOLATILE:
      return write_type(w, type->u.target, nullptr, depth) && w.cb->volatile_type(w.handle);
    case DEBUG_KIND_FUNCTION:
      // The order matters: write_type_array sets the count that function_type reads, and the &&
      // chain runs from left to right.
      return write_type(w, type->u.function->return_type, nullptr, depth) &&
             write_type_array(w, type->u.function->arg_types, &count, depth) &&
             w.cb->function_type(w.handle, count, type->u.function->varargs);
    case DEBUG_KIND_RANGE:
      return write_type(w, type->u.range->index_type, nullptr, depth) &&
             w.cb->range_type(w.handle, type->u.range->lower, type->u.range->upper);
    case DEBUG_KIND_ARRAY:
      return write_type(w, type->u.array->element_type, nullptr, depth) &&
             write_type(w, type->u.array->range_type, nullptr, depth) &&
             w.cb->array_type(w.handle, type->u.array->lower, type->u.array->upper, type->u.array->stringp);
    case DEBUG_KIND_SET:
      return write_type(w, type->u.set->type, nullptr, depth) && w.cb->set_type(w.handle, type->u.set->bitstringp);
    case DEBUG_KIND_OFFSET:
      return write_type(w, type->u.offset->base_type, nullptr, depth) &&
             write_type(w, type->u.offset->target_type, nullptr, depth) && w.cb->offset_type(w.handle);
    case DEBUG_KIND_METHOD: {
      debug_method_type_info *method = type->u.method;
      if (!write_type(w, method->return_type, nullptr, depth) ||
          !write_type_array(w, method->arg_types, &count, depth))
        return false;
      if (method->domain_type && !write_type(w, method->domain_type, nullptr, depth))
        return false;
      return w.cb->method_type(w.handle, method->domain_type != nullptr, count, method->varargs);
    }
    case DEBUG_KIND_NAMED:
      // The name is dropped because the type behind a typedef is only used here, so a tag found
      // there becomes a reference.
      type = type->u.named->type;
      name = nullptr;
      continue;
    case DEBUG_KIND_TAGGED:
      // The name stays set for the next round, where the struct, class or enum takes its tag from
      // it.
      name = type->u.named->name;
      type = type->u.named->type;
      continue;
    }
    fprintf(stderr, "%s\n", "debug_write_type: illegal type encountered");
    return false;
  }
}

// Nested blocks are walked with a stack of their own, since the nesting
// comes from the file and may be deep.
struct block_frame {
  debug_block *block;
  // The child still to be entered, or null once they are all done.
  debug_block *next_child;
  // Kept so that end_block is called just for blocks that had a start_block.
  bool announced;
};

// Flushes the lines ahead of the block, reports the block and its locals, and pushes a frame for
// its children.
bool enter_block(walker &w, std::vector<block_frame> &frames, debug_block *block)
{
  if (!write_pending_lines(w, block->start))
    return false;
  // A nested block without locals is not reported, but it still gets a frame, since its children
  // may have locals and its end still flushes lines.
  bool announced = block->locals || !block->parent;
  if (announced) {
    if (!w.cb->start_block(w.handle, block->start))
      return false;
    if (block->locals)
      for (debug_name *object = block->locals->first; object; object = object->next)
        if (!write_name(w, object))
          return false;
  }
  frames.push_back({block, block->children, announced});
  return true;
}

// Enters children in list order and closes a block after its last child, as a recursive walk
// would.
bool write_block(walker &w, debug_block *block)
{
  std::vector<block_frame> frames;
  if (!enter_block(w, frames, block))
    return false;
  while (!frames.empty()) {
    block_frame &top = frames.back();
    if (debug_block *child = top.next_child) {
      // Advanced before enter_block, whose push may move the frames and leave the reference
      // dangling.
      top.next_child = child->next;
      if (!enter_block(w, frames, child))
        return false;
      continue;
    }
    // Copied because pop_back destroys the frame.
    block_frame done = top;
    frames.pop_back();
    if (!write_pending_lines(w, done.block->end))
      return false;
    if (done.announced && !w.cb->end_block(w.handle, done.block->end))
      return false;
  }
  return true;
}

// Writes the type an object needs, then the object itself. Typedefs and tags pass themselves as
// the name, which makes write_type define them. Kinds without a case are skipped and count as
// success.
bool write_name(walker &w, debug_name *object)
{
  switch (object->kind) {
  case DEBUG_OBJECT_TYPE:
    return write_type(w, object->u.type, object, 0) && w.cb->define_typedef(w.handle, object->name);
  case DEBUG_OBJECT_TAG:
    return write_type(w, object->u.type, object, 0) && w.cb->define_tag(w.handle, object->name);
  case DEBUG_OBJECT_VARIABLE:
    return write_type(w, object->u.variable->type, nullptr, 0) &&
           w.cb->variable(w.handle, object->name, object->u.variable->kind, object->u.variable->value);
  case DEBUG_OBJECT_FUNCTION: {
    debug_function_info *function = object->u.function;
    // The function must have at least one block, whose start decides which lines fall before the
    // function. The return type has to be written before start_function.
    if (!write_pending_lines(w, function->blocks->start) || !write_type(w, function->return_type, nullptr, 0) ||
        !w.cb->start_function(w.handle, object->name, object->linkage == DEBUG_LINKAGE_GLOBAL))
      return false;
    for (debug_parameter *parameter = function->parameters; parameter; parameter = parameter->next)
      if (!write_type(w, parameter->type, nullptr, 0) ||
          !w.cb->function_parameter(w.handle, parameter->name, parameter->kind, parameter->value))
        return false;
    for (debug_block *block = function->blocks; block; block = block->next)
      if (!write_block(w, block))
        return false;
    return w.cb->end_function(w.handle);
  }
  case DEBUG_OBJECT_INT_CONSTANT: return w.cb->int_constant(w.handle, object->name, object->u.int_constant);
  case DEBUG_OBJECT_FLOAT_CONSTANT: return w.cb->float_constant(w.handle, object->name, object->u.float_constant);
  case DEBUG_OBJECT_TYPED_CONSTANT:
    return write_type(w, object->u.typed_constant->type, nullptr, 0) &&
           w.cb->constant_of_type(w.handle, object->name, object->u.typed_constant->value);
  }
  return true;
}

}  // namespace

namespace {

// Visits a unit's files in order, so function objects should come in rising address order for the
// line cursor to match them. A unit needs at least one file.
bool walk_units(walker &w)
{
  debug_model *model = w.model;
  for (debug_unit *unit = model->units; unit; unit = unit->next) {
    model->walk_lines = unit->lines;
    model->walk_line_index = 0;
    if (!w.cb->start_compilation_unit(w.handle, unit->files->name))
      return false;
    for (debug_source_file *file = unit->files; file; file = file->next) {
      // The first file was already named by start_compilation_unit.
      if (file != unit->files && !w.cb->start_source(w.handle, file->name))
        return false;
      if (file->globals)
        for (debug_name *object = file->globals->first; object; object = object->next)
          if (!write_name(w, object))
            return false;
    }
    // Flushes the lines left after the last function, with the end marker serving as the highest
    // limit.
    if (!write_pending_lines(w, debug_no_address))
      return false;
  }
  return true;
}

}  // namespace

bool debug_walk_write(debug_model *model, const debug_write_callbacks *callbacks, void *handle)
{
  walker w{model, callbacks, handle};
  // A new mark value makes the marks of earlier walks stale without visiting the objects to clear
  // them.
  ++model->mark;
  model->base_id = model->class_id;
  model->class_ids = nullptr;
  model->compare_steps = 0;
  model->class_id_index = debug_new_class_id_index();
  bool ok = walk_units(w);
  // The index lives for one walk and is freed on failure as well, which is why the result is held
  // in ok first.
  debug_free_class_id_index(model->class_id_index);
  model->class_id_index = nullptr;
  return ok;
}
