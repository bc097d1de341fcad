// The model walk: the order of its callbacks, how repeated and recursive
// types are cut short, and class identifiers across walks.
#include <string>
#include <vector>

#include "tests/debuginfo/debug_test_support.h"

namespace {

using calls = std::vector<std::string>;

// The walk hands its handle to the callbacks untouched, so h must be the address of a calls
// vector, as passed by walk() and by the last test.
calls &log_of(void *h) { return *static_cast<calls *>(h); }
// Returns true so that no callback stops the walk; a walk that fails has therefore failed for a
// reason of its own.
bool note(void *h, std::string text)
{
  log_of(h).push_back(std::move(text));
  return true;
}
// Anonymous types arrive with a null tag, and a std::string must not be built from a null pointer;
// "-" stands for it in the expected logs.
std::string text_of(const char *s) { return s ? s : "-"; }

// A writer that logs every callback with its arguments.
const debug_write_callbacks recorder = {
    .start_compilation_unit = [](void *h, const char *f) { return note(h, "unit " + text_of(f)); },
    .start_source = [](void *h, const char *f) { return note(h, "source " + text_of(f)); },
    .placeholder_type = [](void *h) { return note(h, "placeholder"); },
    .void_type = [](void *h) { return note(h, "void"); },
    .int_type = [](void *h, unsigned size, bool) { return note(h, "int" + std::to_string(size)); },
    .float_type = [](void *h, unsigned) { return note(h, "float"); },
    .complex_type = [](void *h, unsigned) { return note(h, "complex"); },
    .bool_type = [](void *h, unsigned) { return note(h, "bool"); },
    .enum_type = [](void *h, const char *, const char **, int64_t *) { return note(h, "enum"); },
    .pointer_type = [](void *h) { return note(h, "pointer"); },
    .function_type = [](void *h, int count, bool) { return note(h, "function " + std::to_string(count)); },
    .reference_type = [](void *h) { return note(h, "reference"); },
    .range_type = [](void *h, int64_t, int64_t) { return note(h, "range"); },
    .array_type = [](void *h, int64_t, int64_t, bool) { return note(h, "array"); },
    .set_type = [](void *h, bool) { return note(h, "set"); },
    .offset_type = [](void *h) { return note(h, "offset"); },
    .method_type = [](void *h, bool, int, bool) { return note(h, "method"); },
    .const_type = [](void *h) { return note(h, "const"); },
    .volatile_type = [](void *h) { return note(h, "volatile"); },
    .start_struct_type = [](void *h, const char *tag, unsigned id, bool, unsigned) {
      // The id is logged with the tag because it alone tells two anonymous structs apart and shows
      // how numbering goes on between walks.
      return note(h, "struct " + text_of(tag) + " " + std::to_string(id));
    },
    .struct_field = [](void *h, const char *name, uint64_t, uint64_t, debug_visibility) {
      return note(h, "field " + text_of(name));
    },
    .end_struct_type = [](void *h) { return note(h, "end struct"); },
    .start_class_type = [](void *h, const char *tag, unsigned id, bool, unsigned, bool, bool) {
      return note(h, "class " + text_of(tag) + " " + std::to_string(id));
    },
    .class_static_field = [](void *h, const char *, const char *, debug_visibility) { return note(h, "static"); },
    .class_baseclass = [](void *h, uint64_t, bool, debug_visibility) { return note(h, "base"); },
    .class_start_method = [](void *h, const char *) { return note(h, "method start"); },
    .class_method_variant = [](void *h, const char *, debug_visibility, bool, bool, uint64_t, bool) {
      return note(h, "variant");
    },
    .class_static_method_variant = [](void *h, const char *, debug_visibility, bool, bool) {
      return note(h, "static variant");
    },
    .class_end_method = [](void *h) { return note(h, "method end"); },
    .end_class_type = [](void *h) { return note(h, "end class"); },
    .named_type_ref = [](void *h, const char *name) { return note(h, "named " + text_of(name)); },
    .tagged_type_ref = [](void *h, const char *tag, unsigned id, debug_type_kind kind) {
      // The kind is logged as the plain number of the enumerator, so the expected text "tagged S 1
      // 7" depends on the order of debug_type_kind.
      return note(h, "tagged " + text_of(tag) + " " + std::to_string(id) + " " + std::to_string(kind));
    },
    .define_typedef = [](void *h, const char *name) { return note(h, "typedef " + text_of(name)); },
    .define_tag = [](void *h, const char *name) { return note(h, "tag " + text_of(name)); },
    .int_constant = [](void *h, const char *name, int64_t) { return note(h, "constant " + text_of(name)); },
    .float_constant = [](void *h, const char *name, double) { return note(h, "float constant " + text_of(name)); },
    .constant_of_type = [](void *h, const char *name, int64_t) { return note(h, "typed constant " + text_of(name)); },
    .variable = [](void *h, const char *name, debug_variable_kind, uint64_t) {
      return note(h, "variable " + text_of(name));
    },
    .start_function = [](void *h, const char *name, bool) { return note(h, "function " + text_of(name)); },
    .function_parameter = [](void *h, const char *name, debug_parameter_kind, uint64_t) {
      return note(h, "parameter " + text_of(name));
    },
    .start_block = [](void *h, uint64_t a) { return note(h, "block " + std::to_string(a)); },
    .end_block = [](void *h, uint64_t a) { return note(h, "end block " + std::to_string(a)); },
    .end_function = [](void *h) { return note(h, "end function"); },
    .line_number = [](void *h, const char *, uint64_t line, uint64_t) {
      return note(h, "line " + std::to_string(line));
    },
};

class Walk : public DebugModelTest {
 protected:
  // Returns a new log for each walk, so two walks over the same model can be compared.
  calls walk()
  {
    calls log;
    // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and is
    // allowed only in functions that return void.
    EXPECT_TRUE(debug_walk_write(model, &recorder, &log));
    return log;
  }
  // Makes a new type object at each call; a test that needs one shared type has to keep the result
  // in a variable.
  debug_type *int32() { return debug_make_int_type(model, 4, false); }
};

TEST_F(Walk, FilesObjectsAndLinesInOrder)
{
  debug_set_filename(model, "a.c");
  debug_record_line(model, 1, 0x10);
  debug_record_line(model, 3, 0x30);
  debug_record_line(model, 2, 0x20);
  // The typedef that follows belongs to b.h. The walk finishes all of a.c first, so b.h comes
  // after the function in the log although its typedef was recorded before it.
  debug_start_source(model, "b.h");
  debug_name_type(model, "t", int32());
  // Goes back to the file already known under this name; no second "source a.c" is logged.
  debug_start_source(model, "a.c");
  // The log shows addresses in decimal: the function's own block starts at 0x28, logged as 40, and
  // ends at 0x2c, logged as 44.
  debug_record_function(model, "f", int32(), true, 0x28);
  debug_start_block(model, 0x29);  // no locals: not announced
  debug_start_block(model, 0x2a);
  // This constant is what makes the block at 0x2a worth announcing, as "block 42".
  debug_record_int_constant(model, "k", 1);
  debug_end_block(model, 0x2b);
  // Closes the block at 0x29, which was not announced, so "end block 43" appears once and not
  // twice.
  debug_end_block(model, 0x2b);
  debug_end_function(model, 0x2c);
  // Line 1 comes before the function; line 3 (0x30) holds back line 2.
  EXPECT_EQ(walk(), (calls{"unit a.c", "line 1", "int4", "function f", "block 40", "block 42", "constant k",
                           "end block 43", "end block 44", "end function", "source b.h", "int4", "typedef t",
                           "line 3", "line 2"}));
}

TEST_F(Walk, RecursiveAndRepeatedTypesAreReferences)
{
  debug_set_filename(model, "a.c");
  // struct S { S *next; } reached through its tag.
  debug_type *slot = nullptr;
  // Keeps the address of slot, not its present null value, so the type can be resolved after slot
  // is filled below.
  debug_type *forward = debug_make_indirect_type(model, &slot, "S");
  debug_field **fields = static_cast<debug_field **>(debug_alloc(model, 2 * sizeof(debug_field *)));
  // The struct is made before its fields are filled in, which works because it keeps the pointer
  // to the array. The entries must be set before the walk.
  debug_type *body = debug_make_struct_type(model, true, 8, fields);
  slot = debug_tag_type(model, "S", body);
  // The member points back to the tagged struct. When the walk meets S again while still writing
  // it, it emits "tagged S 1" instead of entering the body without end.
  fields[0] = debug_make_field(model, "next", debug_make_pointer_type(model, slot), 0, 64, DEBUG_VISIBILITY_PUBLIC);
  fields[1] = nullptr;
  (void)forward;
  // Two variables of one anonymous struct.
  debug_type *anonymous = debug_make_struct_type(model, true, 4, nullptr);
  debug_record_variable(model, "v1", anonymous, DEBUG_VARIABLE_GLOBAL, 0);
  // The second use of the same type object gives "tagged - 2" with the id of the first; a
  // separately made struct would be written out in full.
  debug_record_variable(model, "v2", anonymous, DEBUG_VARIABLE_GLOBAL, 0);
  // An indirect type whose slot was never filled.
  debug_type *never = nullptr;
  // The slot stays null through both walks, so the walk writes a placeholder in place of the type.
  debug_record_variable(model, "v3", debug_make_indirect_type(model, &never, "x"), DEBUG_VARIABLE_GLOBAL, 0);
  calls expected = {"unit a.c", "struct S 1", "tagged S 1 7", "pointer", "field next", "end struct", "tag S",
                    "struct - 2", "end struct", "variable v1", "tagged - 2 7", "variable v2", "placeholder",
                    "variable v3"};
  EXPECT_EQ(walk(), expected);
  // A second walk gives the same calls with ids counted on.
  calls second = walk();
  // The first walk used ids 1 for S and 2 for the anonymous struct, so the second hands out 3 and
  // 4. Positions 1 and 7 are the same calls as in the expected list above.
  EXPECT_EQ(second[1], "struct S 3");
  EXPECT_EQ(second[7], "struct - 4");
}

TEST_F(Walk, TypedefUsedBeforeItsDefinitionIsWrittenAgain)
{
  debug_set_filename(model, "a.c");
  debug_record_variable(model, "early", nullptr, DEBUG_VARIABLE_GLOBAL, 0);  // refused: no type
  debug_type *int32_type = int32();
  // This typedef must be the first object in the list, because the relinking below takes ns->first
  // to be it; the refused variable has added nothing.
  debug_type *named = debug_name_type(model, "t", int32_type);
  // Moved before the typedef by hand: variables and typedefs share the list.
  debug_record_variable(model, "v", named, DEBUG_VARIABLE_GLOBAL, 0);
  debug_record_variable(model, "w", named, DEBUG_VARIABLE_GLOBAL, 0);
  debug_namespace *ns = model->current_file->globals;
  debug_name *typedef_object = ns->first;
  debug_name *v = typedef_object->next;
  // The three steps turn the list t, v, w into v, t, w. The link from v to w has to be saved in
  // the typedef before v->next is overwritten, or w would be lost. The last object stays w.
  ns->first = v;
  typedef_object->next = v->next;
  v->next = typedef_object;
  // At v the typedef is not yet written, so its int4 is spelled out; at w it is, and "named t" is
  // enough.
  EXPECT_EQ(walk(), (calls{"unit a.c", "int4", "variable v", "int4", "typedef t", "named t", "variable w"}));
}

TEST_F(Walk, UnknownArgumentsAndIllegalTypes)
{
  debug_set_filename(model, "a.c");
  // A null argument list is passed to the callback as the count -1, even with the varargs flag
  // set.
  debug_record_variable(model, "f", debug_make_function_type(model, int32(), nullptr, true), DEBUG_VARIABLE_GLOBAL, 0);
  EXPECT_EQ(walk(), (calls{"unit a.c", "int4", "function -1", "variable f"}));
  // Zeroed memory gives the type kind 0, which the walk does not accept as a type.
  debug_type *illegal = static_cast<debug_type *>(debug_alloc_zeroed(model, sizeof(debug_type)));
  debug_record_variable(model, "bad", illegal, DEBUG_VARIABLE_GLOBAL, 0);
  // Needs its own log and a direct call, since walk() expects success. What was logged before the
  // failure is not compared.
  calls log;
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(debug_walk_write(model, &recorder, &log)); }),
            "debug_write_type: illegal type encountered\n");
}

}  // namespace
