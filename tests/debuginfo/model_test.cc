// The model's builder operations, types, lookups and class comparison.
#include "tests/debuginfo/debug_test_support.h"

namespace {

using Builder = DebugModelTest;

// The fixture gives each test a fresh model, so at this point no unit, file or function is
// current. Each row runs one builder call in that state and pairs it with the exact text expected
// on standard error.
TEST_F(Builder, MisuseIsReportedAndChangesNothing)
{
  debug_type *int32 = debug_make_int_type(model, 4, false);
  // The lambdas capture nothing, which lets them convert to plain function pointers. They all take
  // a type so that one signature fits every row; the rows that need one get a valid type, so a
  // missing type cannot be what makes them fail.
  struct misuse {
    bool (*call)(debug_model *, debug_type *);
    const char *message;
  } cases[] = {
      {[](debug_model *m, debug_type *) { return debug_record_line(m, 1, 0); }, "debug_record_line: no current unit\n"},
      {[](debug_model *m, debug_type *) { return debug_start_source(m, "a.c"); },
       "debug_start_source: no debug_set_filename call\n"},
      {[](debug_model *m, debug_type *t) { return debug_record_function(m, "f", t, true, 0); },
       "debug_record_function: no debug_set_filename call\n"},
      {[](debug_model *m, debug_type *t) { return debug_record_variable(m, "v", t, DEBUG_VARIABLE_LOCAL, 0); },
       "debug_record_variable: no current file\n"},
      {[](debug_model *m, debug_type *) { return debug_record_int_constant(m, "k", 1); },
       "debug_add_to_current_namespace: no current file\n"},
      {[](debug_model *m, debug_type *) { return debug_start_common_block(m, "c"); },
       "debug_start_common_block: not implemented\n"},
      {[](debug_model *m, debug_type *t) { return debug_record_label(m, "l", t, 0); },
       "debug_record_label: not implemented\n"},
  };
  for (const misuse &c : cases) {
    // Starts as true so that the check below passes only if the call itself returned false.
    bool result = true;
    EXPECT_EQ(stderr_of([&] { result = c.call(model, int32); }), c.message);
    EXPECT_FALSE(result) << c.message;
  }
  // The refused calls must not have created a unit as a side effect.
  EXPECT_EQ(model->units, nullptr);
  // A missing return type fails silently.
  debug_set_filename(model, "a.c");
  // With a file now set, the null return type is the only thing wrong, and the empty string shows
  // that this failure prints nothing.
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(debug_record_function(model, "f", nullptr, true, 0)); }), "");
}

TEST_F(Builder, BlocksCloseInnermostFirst)
{
  debug_type *int32 = debug_make_int_type(model, 4, false);
  debug_set_filename(model, "a.c");
  ASSERT_TRUE(debug_record_function(model, "f", int32, true, 0x10));
  // Recording a function opens its outermost block, which debug_end_block refuses to close; only
  // debug_end_function does that. The refusal leaves the block open, so the next call can nest
  // inside it.
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(debug_end_block(model, 0x20)); }),
            "debug_end_block: attempt to close top level block\n");
  ASSERT_TRUE(debug_start_block(model, 0x14));
  ASSERT_TRUE(debug_record_int_constant(model, "k", 7));
  // The refused end must leave the nested block current, since the checks below read it and the
  // same call succeeds once that block is closed.
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(debug_end_function(model, 0x30)); }),
            "debug_end_function: some blocks were not closed\n");
  debug_block *inner = model->current_block;
  ASSERT_NE(inner->parent, nullptr);
  // The constant went to the nested block, not to the function's outer one.
  ASSERT_NE(inner->locals, nullptr);
  EXPECT_STREQ(inner->locals->first->name, "k");
  // A block's namespace stays null until a name is put into it.
  EXPECT_EQ(inner->parent->locals, nullptr);
  EXPECT_TRUE(debug_end_block(model, 0x18));
  EXPECT_TRUE(debug_end_function(model, 0x30));
  // The successful end cleared the current function, so repeating the very same call now fails.
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(debug_end_function(model, 0x30)); }),
            "debug_end_function: no current function\n");
}

TEST_F(Builder, LinesGoTenToABatchAndPerFile)
{
  debug_set_filename(model, "a.c");
  for (unsigned line = 1; line <= 11; ++line)
    ASSERT_TRUE(debug_record_line(model, line, line * 4));
  debug_line_batch *first = model->units->lines;
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->lines[9], 10u);
  EXPECT_EQ(first->next->lines[0], 11u);
  // Unused entries of a batch hold debug_no_address in the line array, which is how a reader can
  // tell where a partly filled batch ends.
  EXPECT_EQ(first->next->lines[1], debug_no_address);
  EXPECT_EQ(first->next->next, nullptr);

  // A, B, then A again: three batches; the main file is found again.
  debug_set_filename(model, "b.c");
  debug_record_line(model, 1, 0);
  debug_start_source(model, "h.h");
  debug_record_line(model, 2, 4);
  debug_start_source(model, "b.c");
  debug_record_line(model, 3, 8);
  debug_unit *unit = model->current_unit;
  // The unit lists two files, b.c and h.h: going back to b.c finds the existing entry by name
  // instead of adding a third.
  EXPECT_EQ(unit->files->next->next, nullptr);
  // A change of file starts a new batch even though the previous one has room, because the file is
  // stored per batch. Batches stay in recording order, so b.c appears twice.
  debug_line_batch *batch = unit->lines;
  EXPECT_STREQ(batch->file->name, "b.c");
  EXPECT_STREQ(batch->next->file->name, "h.h");
  EXPECT_STREQ(batch->next->next->file->name, "b.c");
}

TEST_F(Builder, VariablesGoWhereTheirKindSays)
{
  debug_type *int32 = debug_make_int_type(model, 4, false);
  debug_set_filename(model, "a.c");
  // No function is open yet, so the local has no block to go to. It lands among the file's names,
  // yet keeps automatic linkage.
  debug_record_variable(model, "outside", int32, DEBUG_VARIABLE_LOCAL, 0);
  debug_record_function(model, "f", int32, false, 0);
  debug_record_variable(model, "g", int32, DEBUG_VARIABLE_GLOBAL, 0);
  debug_record_variable(model, "l", int32, DEBUG_VARIABLE_LOCAL, 0);
  // The file's names are kept in recording order, and the function is one of them; its false
  // argument gives it static linkage.
  debug_name *first = model->current_file->globals->first;
  EXPECT_STREQ(first->name, "outside");
  EXPECT_EQ(first->linkage, DEBUG_LINKAGE_AUTOMATIC);
  EXPECT_STREQ(first->next->name, "f");
  EXPECT_EQ(first->next->linkage, DEBUG_LINKAGE_STATIC);
  EXPECT_STREQ(first->next->next->name, "g");
  EXPECT_EQ(first->next->next->linkage, DEBUG_LINKAGE_GLOBAL);
  // Being first in the block shows that "g", recorded before it inside the same function, went to
  // the file.
  EXPECT_STREQ(model->current_block->locals->first->name, "l");
}

using Types = DebugModelTest;

TEST_F(Types, ConstructorsNamesAndTags)
{
  debug_set_filename(model, "a.c");
  debug_type *int32 = debug_make_int_type(model, 4, false);
  // The pointer type to a given target is made once and handed out again, while each reference
  // type is a new object.
  EXPECT_EQ(debug_make_pointer_type(model, int32), debug_make_pointer_type(model, int32));
  EXPECT_NE(debug_make_reference_type(model, int32), debug_make_reference_type(model, int32));
  EXPECT_EQ(debug_make_pointer_type(model, nullptr), nullptr);

  debug_type *tagged = debug_tag_type(model, "s", debug_make_struct_type(model, true, 4, nullptr));
  // Repeating the tag a type already has returns that type unchanged; only a different tag is
  // refused.
  EXPECT_EQ(debug_tag_type(model, "s", tagged), tagged);
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(debug_tag_type(model, "t", tagged), nullptr); }),
            "debug_tag_type: extra tag attempted\n");
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(debug_make_undefined_type(model, "p", DEBUG_KIND_POINTER), nullptr); }),
            "debug_make_undefined_type: unsupported kind\n");
  debug_type *undefined_enum = debug_make_undefined_type(model, "e", DEBUG_KIND_ENUM);
  ASSERT_NE(undefined_enum, nullptr);
  // An undefined type is a tagged wrapper around a body of the asked kind, whose details stay
  // null.
  EXPECT_EQ(undefined_enum->u.named->type->u.kenum, nullptr);
  // DEBUG_KIND_ILLEGAL places no demand on the kind here: the enum is found by its tag alone.
  EXPECT_EQ(debug_find_tagged_type(model, "e", DEBUG_KIND_ILLEGAL), undefined_enum);

  // The warning does not block the change: the size becomes 8, so recording 8 again is silent.
  EXPECT_EQ(stderr_of([&] { debug_record_type_size(model, int32, 8); }),
            "Warning: changing type size from 4 to 8\n");
  EXPECT_EQ(int32->size, 8u);
  EXPECT_EQ(stderr_of([&] { debug_record_type_size(model, int32, 8); }), "");

  debug_field *member = debug_make_static_member(model, "m", int32, "_m", DEBUG_VISIBILITY_PUBLIC);
  // A static member has no place inside the object, so its bit position reads as all ones.
  EXPECT_EQ(debug_get_field_bitpos(model, member), ~uint64_t{0});
  EXPECT_STREQ(debug_get_field_physname(model, member), "_m");
}

TEST_F(Types, RealTypeOfCyclesAndForwardReferences)
{
  debug_set_filename(model, "a.c");
  debug_type *slot = nullptr;
  // The indirect type keeps the address of the slot, not its content, so assigning to the variable
  // later changes what the type resolves to.
  debug_type *forward = debug_make_indirect_type(model, &slot, "fwd");
  // An empty slot is its own real type.
  EXPECT_EQ(debug_get_real_type(model, forward, nullptr), forward);
  EXPECT_EQ(debug_get_type_kind(model, forward), DEBUG_KIND_INDIRECT);
  // A typedef whose type points back at the typedef through the slot.
  debug_type *named = debug_name_type(model, "loop", forward);
  // Closes the cycle: named leads to forward, forward reads the slot, and the slot leads back to
  // named.
  slot = named;
  std::string message = stderr_of([&] { EXPECT_EQ(debug_get_real_type(model, named, nullptr), nullptr); });
  EXPECT_EQ(message, "debug_get_real_type: circular debug information for loop\n");
  stderr_of([&] { EXPECT_EQ(debug_get_type_kind(model, named), DEBUG_KIND_ILLEGAL); });

  // A cycle of indirect types alone still ends.
  debug_type *a_slot = nullptr;
  debug_type *b_slot = nullptr;
  debug_type *a = debug_make_indirect_type(model, &a_slot, "a");
  debug_type *b = debug_make_indirect_type(model, &b_slot, "b");
  a_slot = b;
  b_slot = a;
  EXPECT_NE(debug_get_type_name(model, a), nullptr);
  stderr_of([&] { EXPECT_EQ(debug_get_real_type(model, a, nullptr), nullptr); });
  EXPECT_EQ(debug_get_type_size(model, a), 0u);
}

TEST_F(Types, NamedTypeLookupPrefersTheInnermostBlock)
{
  debug_type *int32 = debug_make_int_type(model, 4, false);
  debug_type *int8 = debug_make_int_type(model, 1, false);
  debug_set_filename(model, "a.c");
  debug_type *file_level = debug_name_type(model, "t", int32);
  debug_record_function(model, "f", int32, true, 0);
  // Typedefs always go to the file; a block-level one is placed by hand.
  debug_name *local = static_cast<debug_name *>(debug_alloc_zeroed(model, sizeof(debug_name)));
  debug_namespace *ns = static_cast<debug_namespace *>(debug_alloc_zeroed(model, sizeof(debug_namespace)));
  debug_type *block_level = debug_make_int_type(model, 2, false);
  *local = {nullptr, "t", 0, DEBUG_OBJECT_TYPE, DEBUG_LINKAGE_NONE, {}};
  local->u.type = block_level;
  ns->first = local;
  // Lookup starts from the current block, so hanging the namespace here makes "t" visible at block
  // level, in front of the file's "t".
  model->current_block->locals = ns;
  EXPECT_EQ(debug_find_named_type(model, "t"), block_level);
  debug_end_function(model, 4);
  EXPECT_EQ(debug_find_named_type(model, "t"), file_level);
  // A new file name starts another unit, and names of a.c are not searched from there. Naming "u"
  // gives b.c a name of its own, so the miss is not due to an empty file.
  debug_set_filename(model, "b.c");
  debug_name_type(model, "u", int8);
  EXPECT_EQ(debug_find_named_type(model, "t"), nullptr);
}

using Comparison = DebugModelTest;

TEST_F(Comparison, StructuralMatches)
{
  debug_set_filename(model, "a.c");
  debug_type *int32 = debug_make_int_type(model, 4, false);
  auto point = [&](int64_t second_bitpos) {
    // Field arrays end with a null pointer, hence three entries for two fields.
    debug_field **fields = static_cast<debug_field **>(debug_alloc(model, 3 * sizeof(debug_field *)));
    fields[0] = debug_make_field(model, "x", int32, 0, 32, DEBUG_VISIBILITY_PUBLIC);
    fields[1] = debug_make_field(model, "y", int32, (uint64_t)second_bitpos, 32, DEBUG_VISIBILITY_PUBLIC);
    fields[2] = nullptr;
    return debug_make_struct_type(model, true, 8, fields);
  };
  // Each call builds new objects, so a match must come from comparing the contents, not the
  // pointers.
  EXPECT_TRUE(debug_types_match(model, point(32), point(32)));
  EXPECT_FALSE(debug_types_match(model, point(32), point(40)));

  // Linked lists pointing at themselves through their tags.
  auto list = [&]() {
    debug_type *slot = nullptr;
    debug_type *forward = debug_make_indirect_type(model, &slot, "node");
    debug_field **fields = static_cast<debug_field **>(debug_alloc(model, 2 * sizeof(debug_field *)));
    fields[0] = debug_make_field(model, "next", debug_make_pointer_type(model, forward), 0, 64,
                                 DEBUG_VISIBILITY_PUBLIC);
    fields[1] = nullptr;
    debug_type *body = debug_make_struct_type(model, true, 8, fields);
    debug_type **kept = static_cast<debug_type **>(debug_alloc(model, sizeof(debug_type *)));
    *kept = body;
    // The slot must move to memory from debug_alloc before the lambda returns, as the local
    // variable it pointed to ends there. It also closes the loop: body, field, pointer, forward,
    // body.
    forward->u.indirect->slot = kept;
    return body;
  };
  EXPECT_TRUE(debug_types_match(model, list(), list()));

  const char *names[] = {"a", "b", nullptr};
  // The null name ends the list, so the third value is only padding. The names agree, but a is 0
  // here and 1 in the other array.
  int64_t in_order[] = {0, 1, 0};
  int64_t swapped[] = {1, 0, 0};
  EXPECT_FALSE(debug_types_match(model, debug_make_enum_type(model, names, in_order),
                                 debug_make_enum_type(model, names, swapped)));
  // A null argument list and an empty one are different things: the first differs from a list that
  // holds only its terminator.
  debug_type *no_args[] = {nullptr};
  EXPECT_FALSE(debug_types_match(model, debug_make_function_type(model, int32, nullptr, false),
                                 debug_make_function_type(model, int32, no_args, false)));
  // The index types rest on integers of 4 and 8 bytes, yet the arrays match: element type and
  // bounds 0 to 9 decide.
  debug_type *range_a = debug_make_range_type(model, int32, 0, 9);
  debug_type *range_b = debug_make_range_type(model, debug_make_int_type(model, 8, true), 0, 9);
  EXPECT_TRUE(debug_types_match(model, debug_make_array_type(model, int32, range_a, 0, 9, false),
                                debug_make_array_type(model, int32, range_b, 0, 9, false)));
}

// Towers of structs, each level two fields of the level below: comparing
// two towers of n levels compares the bottom 2^n times. Twelve levels
// match; sixty would take 2^60 steps, and count as different once the
// comparison has taken its bound of steps (a few million).
TEST_F(Comparison, SharedPartsCompareInBoundedSteps)
{
  debug_set_filename(model, "a.c");
  auto tower = [&](int levels) {
    debug_type *level = debug_make_int_type(model, 4, false);
    for (int i = 1; i <= levels; ++i) {
      // Both fields share one pointer to the level below, so 60 levels cost only 60 structs while
      // the paths through them double at each level. Twelve levels give 4096 paths to the bottom
      // integer.
      debug_field **fields = static_cast<debug_field **>(debug_alloc(model, 3 * sizeof(debug_field *)));
      // The sizes take no part: both towers have the same at each level.
      fields[0] = debug_make_field(model, "a", level, 0, 32, DEBUG_VISIBILITY_PUBLIC);
      fields[1] = debug_make_field(model, "b", level, 32, 32, DEBUG_VISIBILITY_PUBLIC);
      fields[2] = nullptr;
      level = debug_make_struct_type(model, true, 8, fields);
    }
    return level;
  };
  EXPECT_TRUE(debug_types_match(model, tower(12), tower(12)));
  EXPECT_FALSE(debug_types_match(model, tower(60), tower(60)));
}

}  // namespace
