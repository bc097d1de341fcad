// The model handle and its builder operations: units, source files,
// namespaces, functions, parameters, blocks, lines, variables, constants.
#include <cstring>

#include "debuginfo/debug_model.h"
#include "support/filenames.h"
#include "toolbase/toolbase.h"

// Builds the model from a reader's calls, with the current pointers in the handle acting as a
// cursor. debug_set_filename opens a unit and resets that cursor; before it, calls that need a
// unit complain and return false. Starting a file, function or block moves the cursor, and later
// names, parameters and lines attach to wherever it stands. Lists keep the order of the calls
// because new records go to the tail. Records start out zeroed, so a link or pointer that was not
// set yet reads as null.
void *debug_alloc(debug_model *model, size_t size)
{
  return vexa_alloc_or_die(model->descriptor, size);
}

// Clears the block itself, which is what lets new_record hand out records whose links are null
// without setting each field.
void *debug_alloc_zeroed(debug_model *model, size_t size)
{
  void *block = debug_alloc(model, size);
  memset(block, 0, size);
  return block;
}

// Takes a length and adds the terminator itself, so text may be a slice of a longer string:
// "int:rest" with length 3 yields "int".
char *debug_copy_text(debug_model *model, const char *text, size_t length)
{
  char *copy = static_cast<char *>(debug_alloc(model, length + 1));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

namespace {

// No constructor runs, so T has to be a plain struct for which all-zero bytes are a usable start.
template <typename T> T *new_record(debug_model *model)
{
  return static_cast<T *>(debug_alloc_zeroed(model, sizeof(T)));
}

// Returns false so that a builder operation can report and fail in a single return statement.
bool complain(const char *message)
{
  fprintf(stderr, "%s\n", message);
  return false;
}

debug_source_file *new_file(debug_model *model, const char *name)
{
  debug_source_file *file = new_record<debug_source_file>(model);
  // An empty text stands in for null, so the name comparison in debug_start_source gets a real
  // string.
  file->name = name ? name : "";
  return file;
}

debug_name *add_to_namespace(debug_model *model, debug_namespace **place, const char *name,
                             debug_object_kind kind, debug_linkage linkage)
{
  // The namespace is made with its first object; a null globals or locals pointer therefore means
  // that no name was added there.
  if (!*place) {
    debug_namespace *ns = new_record<debug_namespace>(model);
    // append_link is the address of the pointer to fill next: first while the list is empty, then
    // the last object's next. One store handles both cases and no append walks the list.
    ns->append_link = &ns->first;
    *place = ns;
  }
  debug_name *object = new_record<debug_name>(model);
  object->name = name;
  object->kind = kind;
  object->linkage = linkage;
  *(*place)->append_link = object;
  (*place)->append_link = &object->next;
  // The caller still has to fill the member of u that matches kind; until then it is zero.
  return object;
}

debug_name *add_to_current_namespace(debug_model *model, const char *name, debug_object_kind kind,
                                     debug_linkage linkage)
{
  if (!model->current_unit || !model->current_file) {
    complain("debug_add_to_current_namespace: no current file");
    return nullptr;
  }
  // An open block takes the name as a local; with no block open it belongs to the file.
  debug_namespace **place =
      model->current_block ? &model->current_block->locals : &model->current_file->globals;
  return add_to_namespace(model, place, name, kind, linkage);
}

debug_block *new_block(debug_model *model, debug_block *parent, uint64_t start)
{
  debug_block *block = new_record<debug_block>(model);
  block->parent = parent;
  block->start = start;
  // Marks the block as still open. Zero would not do, since it can be a real address.
  block->end = debug_no_address;
  return block;
}

}  // namespace

// Shared with the type names, which always go to the current file.
debug_name *debug_add_to_file_namespace(debug_model *model, const char *name,
                                        debug_object_kind kind, debug_linkage linkage)
{
  return add_to_namespace(model, &model->current_file->globals, name, kind, linkage);
}

debug_model *debug_model_create(vexa *descriptor)
{
  // debug_alloc cannot serve here, because it reads the descriptor from a model that does not
  // exist yet.
  debug_model *model = static_cast<debug_model *>(vexa_alloc_or_die(descriptor, sizeof(debug_model)));
  memset(model, 0, sizeof *model);
  model->descriptor = descriptor;
  return model;
}

bool debug_set_filename(debug_model *model, const char *name)
{
  debug_unit *unit = new_record<debug_unit>(model);
  // The unit's own name also becomes its first source file, so a later debug_start_source with
  // that name finds it instead of adding another.
  unit->files = new_file(model, name);
  // The unit started last is the list's tail.
  if (model->current_unit)
    model->current_unit->next = unit;
  else
    model->units = unit;
  model->current_unit = unit;
  model->current_file = unit->files;
  // These three still point into the previous unit. Left alone, current_lines would chain the new
  // unit's first line batch onto the old unit's list.
  model->current_function = nullptr;
  model->current_block = nullptr;
  model->current_lines = nullptr;
  return true;
}

bool debug_start_source(debug_model *model, const char *name)
{
  if (!model->current_unit)
    return complain("debug_start_source: no debug_set_filename call");
  if (!name)
    name = "";
  // link is the address of a pointer, so when the loop finds no match it already stands on the
  // null tail where the new file is hung.
  debug_source_file **link = &model->current_unit->files;
  for (; *link; link = &(*link)->next) {
    // Returning to a known file makes its record current again, and its globals go on growing in
    // one place.
    if (filename_compare((*link)->name, name) == 0) {
      model->current_file = *link;
      return true;
    }
  }
  *link = new_file(model, name);
  model->current_file = *link;
  return true;
}

bool debug_record_function(debug_model *model, const char *name, debug_type *return_type,
                           bool global, uint64_t address)
{
  if (!return_type)
    return false;
  if (!model->current_unit)
    return complain("debug_record_function: no debug_set_filename call");
  debug_function_info *function = new_record<debug_function_info>(model);
  function->return_type = return_type;
  // The outermost block has no parent; debug_end_function and debug_end_block recognise it by
  // that.
  function->blocks = new_block(model, nullptr, address);
  model->current_function = function;
  model->current_block = function->blocks;
  // current_block is already the new function's own block, so the name must go through the file
  // form; add_to_current_namespace would list the function among its own locals.
  debug_name *object = debug_add_to_file_namespace(model, name ? name : "", DEBUG_OBJECT_FUNCTION,
                                                   global ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC);
  object->u.function = function;
  return true;
}

bool debug_record_parameter(debug_model *model, const char *name, debug_type *type,
                            debug_parameter_kind kind, uint64_t value)
{
  if (!name || !type)
    return false;
  if (!model->current_unit || !model->current_function)
    return complain("debug_record_parameter: no current function");
  debug_parameter *parameter = new_record<debug_parameter>(model);
  parameter->name = name;
  parameter->type = type;
  parameter->kind = kind;
  parameter->value = value;
  debug_parameter **link = &model->current_function->parameters;
  while (*link)
    link = &(*link)->next;
  *link = parameter;
  return true;
}

bool debug_end_function(debug_model *model, uint64_t address)
{
  if (!model->current_unit || !model->current_block || !model->current_function)
    return complain("debug_end_function: no current function");
  // A block with a parent is an inner one that debug_end_block has not closed yet.
  if (model->current_block->parent)
    return complain("debug_end_function: some blocks were not closed");
  // The function's end address is kept in its outermost block.
  model->current_block->end = address;
  model->current_function = nullptr;
  model->current_block = nullptr;
  return true;
}

bool debug_start_block(debug_model *model, uint64_t address)
{
  if (!model->current_unit || !model->current_block)
    return complain("debug_start_block: no current block");
  debug_block *block = new_block(model, model->current_block, address);
  debug_block **link = &model->current_block->children;
  while (*link)
    link = &(*link)->next;
  *link = block;
  model->current_block = block;
  return true;
}

bool debug_end_block(debug_model *model, uint64_t address)
{
  if (!model->current_unit || !model->current_block)
    return complain("debug_end_block: no current block");
  debug_block *parent = model->current_block->parent;
  // Only debug_end_function may close the outermost block, because it also clears the current
  // function.
  if (!parent)
    return complain("debug_end_block: attempt to close top level block");
  model->current_block->end = address;
  model->current_block = parent;
  return true;
}

bool debug_record_line(debug_model *model, uint64_t line, uint64_t address)
{
  if (!model->current_unit)
    return complain("debug_record_line: no current unit");
  debug_line_batch *batch = model->current_lines;
  // Only the newest batch is tried. Lines from files A, B and A again therefore take three
  // batches, which keeps them in recording order.
  if (batch && batch->file == model->current_file) {
    for (unsigned i = 0; i < debug_line_batch_slots; ++i) {
      if (batch->lines[i] == debug_no_address) {
        batch->lines[i] = line;
        batch->addresses[i] = address;
        return true;
      }
    }
  }
  debug_line_batch *fresh = new_record<debug_line_batch>(model);
  fresh->file = model->current_file;
  fresh->lines[0] = line;
  fresh->addresses[0] = address;
  for (unsigned i = 1; i < debug_line_batch_slots; ++i)
    fresh->lines[i] = debug_no_address;
  if (batch)
    batch->next = fresh;
  else
    model->current_unit->lines = fresh;
  model->current_lines = fresh;
  return true;
}

bool debug_start_common_block(debug_model *, const char *)
{
  return complain("debug_start_common_block: not implemented");
}

bool debug_end_common_block(debug_model *, const char *)
{
  return complain("debug_end_common_block: not implemented");
}

bool debug_record_int_constant(debug_model *model, const char *name, int64_t value)
{
  if (!name)
    return false;
  debug_name *object = add_to_current_namespace(model, name, DEBUG_OBJECT_INT_CONSTANT, DEBUG_LINKAGE_NONE);
  // The helper has printed its message by now, so this only passes the failure on.
  if (!object)
    return false;
  object->u.int_constant = value;
  return true;
}

bool debug_record_float_constant(debug_model *model, const char *name, double value)
{
  if (!name)
    return false;
  debug_name *object = add_to_current_namespace(model, name, DEBUG_OBJECT_FLOAT_CONSTANT, DEBUG_LINKAGE_NONE);
  if (!object)
    return false;
  object->u.float_constant = value;
  return true;
}

bool debug_record_typed_constant(debug_model *model, const char *name, debug_type *type,
                                 int64_t value)
{
  if (!name || !type)
    return false;
  debug_name *object = add_to_current_namespace(model, name, DEBUG_OBJECT_TYPED_CONSTANT, DEBUG_LINKAGE_NONE);
  if (!object)
    return false;
  // Type and value do not fit in the name's union together, so they get a record of their own.
  debug_typed_constant *constant = new_record<debug_typed_constant>(model);
  constant->type = type;
  constant->value = value;
  object->u.typed_constant = constant;
  return true;
}

bool debug_record_label(debug_model *, const char *, debug_type *, uint64_t)
{
  return complain("debug_record_label: not implemented");
}

bool debug_record_variable(debug_model *model, const char *name, debug_type *type,
                           debug_variable_kind kind, uint64_t value)
{
  if (!name || !type)
    return false;
  if (!model->current_unit || !model->current_file)
    return complain("debug_record_variable: no current file");
  debug_namespace **place;
  debug_linkage linkage;
  // These two kinds go to the file even while a function is open. A local static goes to the open
  // block with automatic linkage, and only its kind still tells that it is static.
  if (kind == DEBUG_VARIABLE_GLOBAL || kind == DEBUG_VARIABLE_STATIC) {
    place = &model->current_file->globals;
    linkage = kind == DEBUG_VARIABLE_GLOBAL ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC;
  } else {
    place = model->current_block ? &model->current_block->locals : &model->current_file->globals;
    linkage = DEBUG_LINKAGE_AUTOMATIC;
  }
  debug_variable_info *variable = new_record<debug_variable_info>(model);
  variable->kind = kind;
  variable->type = type;
  variable->value = value;
  add_to_namespace(model, place, name, DEBUG_OBJECT_VARIABLE, linkage)->u.variable = variable;
  return true;
}
