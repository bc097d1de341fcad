// Class identifiers for the walk and the structural comparison behind them:
// equal layouts of one kind and tag share an identifier.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "debuginfo/debug_model.h"

// Gives each class type an identifier and decides when two of them may share one.
// debug_set_class_id looks among earlier entries of the same kind and tag, and takes over the
// identifier of the first that matches structurally. The comparison recurses between types_match,
// which handles indirection, limits and cycles, and compare_by_kind, which goes into the parts.
// The model carries the shared state: the pairs now being compared, the step count and the list of
// entries. The index only speeds up the search; without it the list is scanned.
struct debug_class_id_index {
  std::unordered_map<std::string, std::vector<debug_class_id_entry *>> by_kind_and_tag;
};

namespace {

// The key is the kind as one byte, then '+' and the tag if there is one. A null tag gives a single
// byte, so it stays distinct from an empty tag, which still adds the '+'.
std::string class_id_key(debug_type_kind kind, const char *tag)
{
  std::string key(1, (char)kind);
  if (tag)
    key.append(1, '+').append(tag);
  return key;
}

// Deep structures from hostile input must not exhaust the stack; past this
// nesting two types count as different.
constexpr unsigned max_compare_depth = 2000;
// Types that share parts are compared again along every path to a part: a
// few hundred bytes of stabs can ask for billions of steps. Past this many
// in one walk, two types count as different too (and are written apart).
constexpr uint64_t max_walk_compare_steps = uint64_t(1) << 22;

// Two null names are equal, but a null name differs from an empty one.
bool same_text(const char *a, const char *b)
{
  if (!a || !b)
    return a == b;
  return strcmp(a, b) == 0;
}

template <typename T> size_t null_terminated_length(T **array)
{
  size_t n = 0;
  while (array[n])
    ++n;
  return n;
}

// Looks for the same two pointers in the same order among the comparisons still open further up
// the call stack.
bool pair_being_compared(debug_model *model, debug_type *first, debug_type *second)
{
  for (debug_type_pair *pair = model->compared_pairs; pair; pair = pair->next)
    if (pair->first == first && pair->second == second)
      return true;
  return false;
}

bool types_match(debug_model *model, debug_type *first, debug_type *second, unsigned depth);

// Two null arrays match, but a null array does not match an empty one. The final test rejects
// arrays where one is only a prefix of the other.
bool type_arrays_match(debug_model *model, debug_type **first, debug_type **second, unsigned depth)
{
  if (!first || !second)
    return first == second;
  size_t i = 0;
  for (; first[i] && second[i]; ++i)
    if (!types_match(model, first[i], second[i], depth))
      return false;
  return !first[i] && !second[i];
}

// Compares two class bodies part by part, in declaration order. Both types must have a class body,
// since it is read without a check.
bool class_types_match(debug_model *model, debug_type *first_type, debug_type *second_type,
                       unsigned depth)
{
  debug_class_info *first = first_type->u.kclass;
  debug_class_info *second = second_type->u.kclass;
  // Both must have or lack each part, so the blocks below can test only the first type and still
  // read the second.
  if (!first->fields != !second->fields || !first->baseclasses != !second->baseclasses ||
      !first->methods != !second->methods || !first->vptrbase != !second->vptrbase)
    return false;
  if (first->fields) {
    size_t i = 0;
    for (; first->fields[i]; ++i) {
      debug_field *a = first->fields[i];
      debug_field *b = second->fields[i];
      // A missing partner ends the comparison at once, so the second list is never read beyond its
      // null.
      if (!b || !same_text(a->name, b->name) || a->visibility != b->visibility || a->is_static != b->is_static)
        return false;
      // A static member has no place in the object, so its physical name is compared instead of
      // its bit position and size.
      if (a->is_static) {
        if (!same_text(a->physname, b->physname))
          return false;
      } else if (a->bitpos != b->bitpos || a->bitsize != b->bitsize) {
        return false;
      }
      if (!a->type || !b->type)
        return false;
      debug_type *real_a = debug_get_real_type(model, a->type, nullptr);
      debug_type *real_b = debug_get_real_type(model, b->type, nullptr);
      if (!types_match(model, real_a, real_b, depth))
        return false;
    }
    // The loop ends with the first list; anything left in the second means it has more fields.
    if (second->fields[i])
      return false;
  }
  if (first->vptrbase && !types_match(model, first->vptrbase, second->vptrbase, depth))
    return false;
  if (first->baseclasses) {
    size_t i = 0;
    for (; first->baseclasses[i]; ++i) {
      debug_baseclass *a = first->baseclasses[i];
      debug_baseclass *b = second->baseclasses[i];
      if (!b || a->bitpos != b->bitpos || a->is_virtual != b->is_virtual || a->visibility != b->visibility ||
          !types_match(model, a->type, b->type, depth))
        return false;
    }
    if (second->baseclasses[i])
      return false;
  }
  if (first->methods) {
    size_t i = 0;
    for (; first->methods[i]; ++i) {
      debug_method *a = first->methods[i];
      debug_method *b = second->methods[i];
      if (!b || !same_text(a->name, b->name) || !a->variants != !b->variants)
        return false;
      // The test above showed that both lack variants, so equal names are enough here.
      if (!a->variants)
        continue;
      size_t j = 0;
      for (; a->variants[j]; ++j) {
        debug_method_variant *va = a->variants[j];
        debug_method_variant *vb = b->variants[j];
        // A context is compared only when both variants have one; the presence test must come
        // before that call.
        if (!vb || !same_text(va->physname, vb->physname) || va->visibility != vb->visibility ||
            va->is_const != vb->is_const || va->is_volatile != vb->is_volatile ||
            va->voffset != vb->voffset || !va->context != !vb->context ||
            !types_match(model, va->type, vb->type, depth) ||
            (va->context && !types_match(model, va->context, vb->context, depth)))
          return false;
      }
      if (b->variants[j])
        return false;
    }
    if (second->methods[i])
      return false;
  }
  return true;
}

// Both types must already have the same kind, because the kind of the first selects the union
// member read from both.
bool compare_by_kind(debug_model *model, debug_type *first, debug_type *second, unsigned depth)
{
  switch (first->kind) {
  case DEBUG_KIND_STRUCT:
  case DEBUG_KIND_UNION:
  case DEBUG_KIND_CLASS:
  case DEBUG_KIND_UNION_CLASS:
    // Two classes without a body match each other, but one without a body does not match a full
    // definition.
    if (!first->u.kclass || !second->u.kclass)
      return !first->u.kclass && !second->u.kclass;
    // Identifiers above base_id are current, so equal ones settle the matter without a walk
    // through the members. Different ones still go on to the structural comparison.
    if (first->u.kclass->id > model->base_id && first->u.kclass->id == second->u.kclass->id)
      return true;
    return class_types_match(model, first, second, depth);
  case DEBUG_KIND_ENUM: {
    if (!first->u.kenum || !second->u.kenum)
      return !first->u.kenum && !second->u.kenum;
    const char **a = first->u.kenum->names;
    const char **b = second->u.kenum->names;
    size_t i = 0;
    // Order counts: the same enumerators listed in another order do not match.
    for (; a[i] && b[i]; ++i)
      if (strcmp(a[i], b[i]) != 0 || first->u.kenum->values[i] != second->u.kenum->values[i])
        return false;
    return !a[i] && !b[i];
  }
  case DEBUG_KIND_POINTER:
  case DEBUG_KIND_REFERENCE:
  case DEBUG_KIND_CONST:
  case DEBUG_KIND_VOLATILE: return types_match(model, first->u.target, second->u.target, depth);
  case DEBUG_KIND_FUNCTION:
    return first->u.function->varargs == second->u.function->varargs &&
           types_match(model, first->u.function->return_type, second->u.function->return_type, depth) &&
           type_arrays_match(model, first->u.function->arg_types, second->u.function->arg_types, depth);
  case DEBUG_KIND_RANGE:
    return first->u.range->lower == second->u.range->lower && first->u.range->upper == second->u.range->upper &&
           types_match(model, first->u.range->index_type, second->u.range->index_type, depth);
  case DEBUG_KIND_ARRAY:
    return first->u.array->lower == second->u.array->lower && first->u.array->upper == second->u.array->upper &&
           first->u.array->stringp == second->u.array->stringp &&
           types_match(model, first->u.array->element_type, second->u.array->element_type, depth);
  case DEBUG_KIND_SET:
    return first->u.set->bitstringp == second->u.set->bitstringp &&
           types_match(model, first->u.set->type, second->u.set->type, depth);
  case DEBUG_KIND_OFFSET:
    return types_match(model, first->u.offset->base_type, second->u.offset->base_type, depth) &&
           types_match(model, first->u.offset->target_type, second->u.offset->target_type, depth);
  case DEBUG_KIND_METHOD:
    return first->u.method->varargs == second->u.method->varargs &&
           types_match(model, first->u.method->return_type, second->u.method->return_type, depth) &&
           types_match(model, first->u.method->domain_type, second->u.method->domain_type, depth) &&
           type_arrays_match(model, first->u.method->arg_types, second->u.method->arg_types, depth);
  case DEBUG_KIND_NAMED:
  case DEBUG_KIND_TAGGED:
    // The names must agree as well as the types behind them, so two differently named aliases of
    // int are different.
    return strcmp(first->u.named->name->name, second->u.named->name->name) == 0 &&
           types_match(model, first->u.named->type, second->u.named->type, depth);
  default: return false;
  }
}

// Follows slots to the first type that is not indirect. A slot still empty gives null, which
// types_match treats as no match.
debug_type *through_indirects(debug_type *type)
{
  // A cycle of indirect types only holds no type to compare.
  for (unsigned steps = 0; type && type->kind == DEBUG_KIND_INDIRECT; ++steps) {
    if (steps > 100000)
      return nullptr;
    type = *type->u.indirect->slot;
  }
  return type;
}

// The core of the recursion. Cheap answers come first, and only compound types reach the pair list
// and the step budget.
bool types_match(debug_model *model, debug_type *first, debug_type *second, unsigned depth)
{
  // Two absent types are equal. This differs from the test after the indirects, where an
  // unresolved type matches nothing, not even itself.
  if (!first || !second)
    return first == second;
  first = through_indirects(first);
  second = through_indirects(second);
  if (!first || !second)
    return false;
  if (first == second)
    return true;
  // The depth is passed by value, so it measures the current nesting and not the total work.
  if (++depth > max_compare_depth)
    return false;
  // A plain name on one side is looked through when the other side is a tagged type, so a typedef
  // of a structure can match the structure's tag.
  if (first->kind == DEBUG_KIND_NAMED && second->kind == DEBUG_KIND_TAGGED)
    return types_match(model, first->u.named->type, second, depth);
  if (first->kind == DEBUG_KIND_TAGGED && second->kind == DEBUG_KIND_NAMED)
    return types_match(model, first, second->u.named->type, depth);
  if (first->kind != second->kind || first->size != second->size)
    return false;
  // These kinds have no parts to visit; kind and size are already equal, and integers need only
  // the same signedness.
  switch (first->kind) {
  case DEBUG_KIND_VOID:
  case DEBUG_KIND_FLOAT:
  case DEBUG_KIND_COMPLEX:
  case DEBUG_KIND_BOOL: return true;
  case DEBUG_KIND_INT: return first->u.is_unsigned == second->u.is_unsigned;
  default: break;
  }
  // Meeting an open pair again means a cycle, as when two copies of a list node compare their next
  // pointers. It counts as equal here, and the outer comparison still finds any difference
  // elsewhere.
  if (pair_being_compared(model, first, second))
    return true;
  // The budget of 4194304 steps is counted in the model and so shared by all comparisons until the
  // counter is reset.
  if (++model->compare_steps > max_walk_compare_steps)
    return false;
  // The pair lives in this stack frame and is linked into the model, so it must be unlinked before
  // returning. Keep a single way out between the two assignments.
  debug_type_pair pair{model->compared_pairs, first, second};
  model->compared_pairs = &pair;
  bool result = compare_by_kind(model, first, second, depth);
  model->compared_pairs = pair.next;
  return result;
}

}  // namespace

bool debug_types_match(debug_model *model, debug_type *first, debug_type *second)
{
  return types_match(model, first, second, 0);
}

// Goes straight to the class bodies: kinds, sizes and names of the two types are not compared, and
// both must have a body.
bool debug_class_types_match(debug_model *model, debug_type *first, debug_type *second)
{
  return class_types_match(model, first, second, 0);
}

debug_class_id_index *debug_new_class_id_index() { return new debug_class_id_index; }

void debug_free_class_id_index(debug_class_id_index *index) { delete index; }

// The type must have a class body. A type that already has an identifier above base_id is left
// alone, so repeated calls are harmless.
void debug_set_class_id(debug_model *model, const char *tag, debug_type *type)
{
  debug_class_info *info = type->u.kclass;
  if (info->id > model->base_id)
    return;
  // Entries of the same kind and tag, newest first.
  std::vector<debug_class_id_entry *> *candidates = nullptr;
  // The lookup creates an empty list for a new key, so the pointer is valid even for the first
  // type of its kind and tag.
  if (model->class_id_index)
    candidates = &model->class_id_index->by_kind_and_tag[class_id_key(type->kind, tag)];
  if (candidates) {
    for (auto entry = candidates->rbegin(); entry != candidates->rend(); ++entry) {
      if (debug_types_match(model, (*entry)->type, type)) {
        // A type that matches takes the identifier but is not entered itself; the earlier type
        // goes on standing for the group.
        info->id = (*entry)->type->u.kclass->id;
        return;
      }
    }
  } else {
    // Without an index the whole list is searched. New entries go to its head, so the newest is
    // tried first here too.
    for (debug_class_id_entry *entry = model->class_ids; entry; entry = entry->next) {
      if (entry->type->kind != type->kind || !same_text(entry->tag, tag))
        continue;
      if (debug_types_match(model, entry->type, type)) {
        info->id = entry->type->u.kclass->id;
        return;
      }
    }
  }
  // No match was found, so the type starts a group of its own. The entry keeps the tag pointer
  // itself, so the string must live as long as the entry.
  info->id = ++model->class_id;
  debug_class_id_entry *entry =
      static_cast<debug_class_id_entry *>(debug_alloc_zeroed(model, sizeof(debug_class_id_entry)));
  *entry = {model->class_ids, type, tag};
  // The entry joins the list even when an index exists, and both then refer to the same object.
  model->class_ids = entry;
  if (candidates)
    candidates->push_back(entry);
}
