// The printer: type texts built on the stack, the C-like declarations and
// the tags-file lines of small models.
#include <cstring>

#include "debuginfo/debug_printer.h"
#include "tests/debuginfo/debug_test_support.h"

namespace {

// Type texts: each case runs callbacks on an empty stack and reads the top.
struct type_text_case {
  // Streamed with both assertions, so a failure says which case broke.
  const char *what;
  // The builders join their calls with &&, so the first callback that fails ends the build and
  // makes it return false.
  bool (*build)(pr_handle *);
  // A '|' marks the place where a name or a further declarator goes; a text whose name is already
  // substituted has none.
  const char *expected;
};

// An int of size 1 gives int8, two pointer calls put two stars before the marker, and
// substitute_type then replaces the marker with p.
bool pointer_to_pointer(pr_handle *h)
{
  return pr_int_type(h, 1, false) && pr_pointer_type(h) && pr_pointer_type(h) && substitute_type(h, "p");
}
// The element type goes on the stack first and the index type second. Bounds 0 to 3 print as the
// count 4. The pointer must be wrapped as (*|), because in C the brackets bind tighter than the
// star and the text would otherwise mean an array of pointers.
bool pointer_to_array(pr_handle *h)
{
  return pr_int_type(h, 4, false) && push_type(h, "int") && pr_array_type(h, 0, 3, false) && pr_pointer_type(h);
}
// The second int32 is the index type, which pr_range_type turns into a range before the array
// takes it. An index text other than plain "int" is kept after a colon, hence the :range
// (int32):0:9 behind [10].
bool array_with_range(pr_handle *h)
{
  return pr_int_type(h, 4, false) && pr_int_type(h, 4, false) && pr_range_type(h, 0, 9) &&
         pr_array_type(h, 0, 9, false);
}
// The return type is pushed before the arguments, and the count 1 says how many texts above it are
// arguments. The varargs flag adds the "..." after them, and the pointer goes inside the
// parentheses around the marker.
bool pointer_to_varargs_function(pr_handle *h)
{
  return pr_int_type(h, 4, false) && pr_int_type(h, 1, false) && pr_function_type(h, 1, true) && pr_pointer_type(h);
}
// A count of -1 means that the arguments are not known, which differs from 0, a known empty list;
// no argument text is pushed for it.
bool unknown_arguments(pr_handle *h) { return pr_int_type(h, 4, false) && pr_function_type(h, -1, false); }
bool only_varargs(pr_handle *h) { return pr_int_type(h, 4, false) && pr_function_type(h, 0, true); }
// The class text lies above the return type, and the true flag tells pr_method_type to take it.
// Only the bare name stays in the result: "class point" becomes point:: before the marker.
bool method_of_class(pr_handle *h)
{
  return pr_int_type(h, 4, false) && push_type(h, "class point") && pr_method_type(h, true, 0, false);
}
// The order is the reverse of the method case: the class goes first and the type of the member
// lies on top.
bool member_offset(pr_handle *h) { return push_type(h, "point") && pr_int_type(h, 4, false) && pr_offset_type(h); }
bool float128(pr_handle *h) { return pr_float_type(h, 16); }
// Size 8 gives complex double, so the size is that of one part and not of the pair.
bool complex_double(pr_handle *h) { return pr_complex_type(h, 8); }
// With a lower bound other than 0 both bounds are printed, [1:10]; a lower bound of 0 prints only
// the element count, as in [10] for 0 to 9.
bool array_from_one(pr_handle *h)
{
  return pr_int_type(h, 4, false) && push_type(h, "int") && pr_array_type(h, 1, 10, false);
}
// The pushed text has no marker but does have braces, so it is put in parentheses before the star
// is added behind it.
bool struct_with_pointer(pr_handle *h) { return push_type(h, "struct s { }") && pr_pointer_type(h); }
bool enum_values(pr_handle *h)
{
  static const char *names[] = {"red", "green", "blue", nullptr};
  // A value is printed only when it differs from the one C would give by itself: red is 0 and
  // needs none, green would be 1 and so shows = 5, blue follows as 6 and needs none. The last 0
  // merely pairs with the null that ends names.
  static int64_t values[] = {0, 5, 6, 0};
  return pr_enum_type(h, "color", names, values);
}

TEST(PrinterTypeText, DeclaratorsComposeAsTheyShould)
{
  const type_text_case cases[] = {
      {"pointer to pointer, named", pointer_to_pointer, "int8 **p"},
      {"pointer to array", pointer_to_array, "int32 (*|)[4]"},
      {"array over a range", array_with_range, "int32 |[10]:range (int32):0:9"},
      {"pointer to a varargs function", pointer_to_varargs_function, "int32 (*|) (int8, ...)"},
      {"unknown arguments", unknown_arguments, "int32 (|) (/* unknown */)"},
      {"varargs only", only_varargs, "int32 (|) (...)"},
      {"method of a class", method_of_class, "int32 point::| ()"},
      {"member offset", member_offset, "int32 point::|"},
      {"float of 16 bytes", float128, "float128"},
      {"complex of 8 bytes", complex_double, "complex double"},
      {"array from 1 to 10", array_from_one, "int32 |[1:10]"},
      {"pointer into a struct text", struct_with_pointer, "(struct s { }) *|"},
      {"enum values", enum_values, "enum color { red, green = 5, blue }"},
  };
  for (const type_text_case &c : cases) {
    // A new handle for each case keeps the stack empty at the start, so no text is left over from
    // the case before.
    pr_handle handle{};
    // Has to stop the test on failure, because the next line reads through handle.stack, which a
    // failed build may leave without an entry.
    ASSERT_TRUE(c.build(&handle)) << c.what;
    EXPECT_STREQ(handle.stack->type, c.expected) << c.what;
    pr_free_stack(&handle);
  }
}

using Printer = DebugModelTest;

TEST_F(Printer, FunctionWithParametersBlocksAndLines)
{
  debug_set_filename(model, "main.c");
  debug_type *int32 = debug_make_int_type(model, 4, false);
  debug_type *argv_type = debug_make_pointer_type(model, debug_make_pointer_type(model, debug_make_int_type(model, 1, false)));
  // The true flag makes main global; helper below passes false and is printed with "static".
  debug_record_function(model, "main", int32, true, 0x1000);
  debug_record_parameter(model, "argc", int32, DEBUG_PARAMETER_STACK, 8);
  debug_record_parameter(model, "argv", argv_type, DEBUG_PARAMETER_STACK, 16);
  debug_record_line(model, 3, 0x1004);
  // Recorded after the line entry but printed before it: the variables of a block come ahead of
  // its line comments. The value 10 appears as 0xa.
  debug_record_variable(model, "r", int32, DEBUG_VARIABLE_REGISTER, 10);
  debug_end_function(model, 0x1040);
  debug_record_function(model, "helper", int32, false, 0x1040);
  debug_end_function(model, 0x1050);
  EXPECT_EQ(printed(), "main.c:\n"
                       "int32 main (int32 argc /* 0x8 */, int8 **argv /* 0x10 */)\n"
                       "{ /* 0x1000 */\n"
                       "  register int32 r /* 0xa */;\n"
                       "  /* file main.c line 3 addr 0x1004 */\n"
                       "} /* 0x1040 */\n"
                       "static int32 helper ()\n"
                       "{ /* 0x1040 */\n"
                       "} /* 0x1050 */\n");
  // Read after printed(), which has to run first for the flag to speak about this output.
  EXPECT_TRUE(last_print_ok);
}

TEST_F(Printer, StructClassAndTagReferences)
{
  debug_set_filename(model, "a.c");
  debug_type *int32 = debug_make_int_type(model, 4, false);
  // Two fields and the null pointer that ends the list.
  debug_field **fields = static_cast<debug_field **>(debug_alloc(model, 3 * sizeof(debug_field *)));
  fields[0] = debug_make_field(model, "x", int32, 0, 0, DEBUG_VISIBILITY_PUBLIC);
  // Positions are in bits, so the second 4-byte int starts at 32.
  fields[1] = debug_make_field(model, "y", int32, 32, 0, DEBUG_VISIBILITY_PUBLIC);
  fields[2] = nullptr;
  debug_type *point = debug_tag_type(model, "point", debug_make_struct_type(model, true, 8, fields));
  // The tag has already written the full body, so the variable shows only the tag and its id 1.
  debug_record_variable(model, "p", point, DEBUG_VARIABLE_STATIC, 0x20);

  // A class whose first member is public, with a method variant at
  // vtable offset 0 and no context.
  debug_field **members = static_cast<debug_field **>(debug_alloc(model, 2 * sizeof(debug_field *)));
  members[0] = debug_make_field(model, "v", int32, 0, 0, DEBUG_VISIBILITY_PUBLIC);
  members[1] = nullptr;
  debug_method_variant **variants = static_cast<debug_method_variant **>(debug_alloc(model, 2 * sizeof(void *)));
  variants[0] = debug_make_method_variant(model, "_ZN1c3getEv", debug_make_function_type(model, int32, nullptr, false),
                                          DEBUG_VISIBILITY_PUBLIC, false, false, 0, nullptr);
  variants[1] = nullptr;
  debug_method **methods = static_cast<debug_method **>(debug_alloc(model, 2 * sizeof(void *)));
  methods[0] = debug_make_method(model, "get", variants);
  methods[1] = nullptr;
  debug_tag_type(model, "c", debug_make_class_type(model, true, 4, members, nullptr, methods, nullptr, false));
  const char *names[] = {"red", nullptr};
  // One value is enough here, since the list ends at the null in names.
  int64_t values[] = {0};
  debug_type *color = debug_tag_type(model, "color", debug_make_enum_type(model, names, values));
  debug_record_variable(model, "k", color, DEBUG_VARIABLE_GLOBAL, 0);
  // The false flag makes this a union. It has no tag, so its name is built from its id: point took
  // 1, c took 2 and the enum took none, which leaves %anon3.
  debug_record_variable(model, "anon", debug_make_struct_type(model, false, 0, nullptr), DEBUG_VARIABLE_GLOBAL, 0);

  EXPECT_EQ(printed(), "a.c:\n"
                       "struct point { /* size 8 id 1 */\n"
                       "  int32 x; /* bitpos 0 */\n"
                       "  int32 y; /* bitpos 32 */\n"
                       "};\n"
                       "static struct point /* id 1 */ p /* 0x20 */;\n"
                       "class c { /* size 4 id 2 */\n"
                       " public:\n"
                       "  int32 v; /* bitpos 0 */\n"
                       "  int32 (get) (/* unknown */) /* _ZN1c3getEv  */;\n"
                       "};\n"
                       "enum color { red };\n"
                       "enum color k /* 0 */;\n"
                       "union %anon3 {\n"
                       "} anon /* 0 */;\n");
}

TEST_F(Printer, TagsFileLines)
{
  debug_set_filename(model, "a.c");
  debug_type *int32 = debug_make_int_type(model, 4, false);
  debug_field **fields = static_cast<debug_field **>(debug_alloc(model, 3 * sizeof(debug_field *)));
  fields[0] = debug_make_field(model, "x", int32, 0, 32, DEBUG_VISIBILITY_PUBLIC);
  // A member with an empty name gets no line of its own in the tags file; only x appears in the
  // expected text.
  fields[1] = debug_make_field(model, "", int32, 32, 32, DEBUG_VISIBILITY_PUBLIC);
  fields[2] = nullptr;
  debug_tag_type(model, "point", debug_make_struct_type(model, true, 8, fields));
  const char *names[] = {"red", "green", nullptr};
  int64_t values[] = {0, 5};
  // The enum has no tag, so its enumerators are listed with enum:unknown. The static variable gets
  // the file: mark that the global and local objects lack.
  debug_record_variable(model, "e", debug_make_enum_type(model, names, values), DEBUG_VARIABLE_STATIC, 0);
  debug_record_function(model, "main", int32, true, 0x1000);
  debug_record_parameter(model, "argc", int32, DEBUG_PARAMETER_STACK, 8);
  // Parameters get no lines of their own; they appear within the signature of main, this one with
  // "register" before its type.
  debug_record_parameter(model, "r", int32, DEBUG_PARAMETER_REGISTER, 8);
  debug_start_block(model, 0x1004);
  // A variable inside a nested block is listed too, after its function and without a file: mark.
  debug_record_variable(model, "inner", int32, DEBUG_VARIABLE_LOCAL, 4);
  debug_end_block(model, 0x1008);
  debug_end_function(model, 0x1010);
  // The argument true asks for the tags format instead of the C-like text.
  EXPECT_EQ(printed(true), "!_TAG_FILE_FORMAT\t2\t/extended format/\n"
                           "!_TAG_FILE_SORTED\t0\t/0=unsorted, 1=sorted/\n"
                           "!_TAG_PROGRAM_AUTHOR\tThe Quarn developers\t//\n"
                           "!_TAG_PROGRAM_NAME\tlorvex\t/From Quarn corvane/\n"
                           "point\ta.c\t0;\"\tkind:s\n"
                           "x\ta.c\t0;\"\tkind:m\ttype:int32\tstruct:point\taccess:public\n"
                           "red\ta.c\t0;\"\tkind:g\tenum:unknown\tvalue:0\n"
                           "green\ta.c\t0;\"\tkind:g\tenum:unknown\tvalue:5\n"
                           "e\ta.c\t0;\"\tkind:v\ttype:enum { red, green = 5 }\tfile:\n"
                           // Without a descriptor the line lookup finds nothing.
                           "main\ta.c\t??;\"\tkind:f\ttype:int32 main(int32 argc, register int32 r)\n"
                           "inner\ta.c\t0;\"\tkind:v\ttype:int32\n");
}

}  // namespace
