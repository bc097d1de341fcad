// The stabs reader fed entry by entry: units and functions, symbol strings,
// type strings, structures and classes, and old-style mangled names.
#include <cstring>

#include "tests/debuginfo/debug_test_support.h"

namespace {

using Stabs = DebugModelTest;

// The first object of the current file's namespace with that name.
debug_name *object_named(debug_model *model, const char *name)
{
  // Goes through the units, their files and the objects of each file in list order, so with
  // duplicate names the earliest one wins. A file without a global namespace and objects without a
  // name are skipped.
  for (debug_unit *unit = model->units; unit; unit = unit->next)
    for (debug_source_file *file = unit->files; file; file = file->next)
      if (file->globals)
        for (debug_name *object = file->globals->first; object; object = object->next)
          if (object->name && strcmp(object->name, name) == 0)
            return object;
  // Null for an unknown name; real_type_of passes it on, so callers have to check before they read
  // through the result.
  return nullptr;
}

// The type behind a typedef or tag object.
debug_type *real_type_of(debug_model *model, const char *name)
{
  // The kind of the object is not looked at before u.type is read, so the name must belong to a
  // typedef or a tag.
  debug_name *object = object_named(model, name);
  return object ? debug_get_real_type(model, object->u.type, nullptr) : nullptr;
}

TEST_F(Stabs, UnitsFunctionsBlocksAndLines)
{
  // Opens a unit of its own, printed as "t.o:", ahead of those that the N_SO entries open.
  debug_set_filename(model, "t.o");
  begin_stabs();
  // A name that ends in a slash is only a directory; it is held until the next N_SO, whose file
  // name is joined to it.
  ASSERT_TRUE(stab(N_SO, "/src/"));
  ASSERT_TRUE(stab(N_SO, "main.c"));
  // Type 1 is a range over itself. Its bounds are those of a signed 32-bit number, which makes it
  // int32.
  ASSERT_TRUE(stab(N_LSYM, "int:t1=r1;-2147483648;2147483647;"));
  EXPECT_STREQ(model->current_unit->files->name, "/src/main.c");
  // In F1 the F stands for a global function and the 1 is its return type; the value is the start
  // address.
  ASSERT_TRUE(stab(N_FUN, "main:F1", 0x1000));
  ASSERT_TRUE(stab(N_SLINE, "", 8, 12));
  ASSERT_TRUE(stab(N_LSYM, "first:1", 4));
  ASSERT_TRUE(stab(N_LSYM, "second:1", 8));
  ASSERT_TRUE(stab(N_LBRAC, "", 4));
  ASSERT_TRUE(stab(N_RBRAC, "", 0x10));
  // An N_FUN without a name ends the function, and its value is the length: 0x1000 + 0x20 =
  // 0x1020.
  ASSERT_TRUE(stab(N_FUN, "", 0x20));
  // A slash-rooted name replaces the pending directory.
  ASSERT_TRUE(stab(N_SO, "/old/"));
  ASSERT_TRUE(stab(N_SO, "/new/b.c"));
  ASSERT_TRUE(stab(N_OPT, ""));
  ASSERT_TRUE(finish_stabs());
  // The third unit, after t.o and /src/main.c; the pending /old/ has left no unit behind.
  EXPECT_STREQ(model->units->next->next->files->name, "/new/b.c");
  // Locals listed before their N_LBRAC land in its block, the later first;
  // addresses inside the function are offsets from its start.
  EXPECT_EQ(printed(), "t.o:\n"
                       "/src/main.c:\n"
                       "typedef int32 int;\n"
                       "int main ()\n"
                       "{ /* 0x1000 */\n"
                       "  { /* 0x1004 */\n"
                       "    int second /* 0x8 */;\n"
                       "    int first /* 0x4 */;\n"
                       "    /* file /src/main.c line 12 addr 0x1008 */\n"
                       "  } /* 0x1010 */\n"
                       "} /* 0x1020 */\n"
                       "/new/b.c:\n");
}

TEST_F(Stabs, BadEntriesFailWithTheirMessages)
{
  struct bad_case {
    int type;
    const char *string;
    // An empty string means that only the failure is checked and the text on stderr is not
    // compared.
    const char *message;
  } cases[] = {
      {N_LBRAC, "", "N_LBRAC not within function\n"},
      {N_RBRAC, "", "debug_end_block: no current block\n"},
      {N_LSYM, "nocolon", "Bad stab: nocolon\n"},
      {N_LSYM, "x:Q1", "Bad stab: x:Q1\n"},
      {N_LSYM, "n:c=x5", "Bad stab: n:c=x5\n"},
      {N_LSYM, "far:t2=(3,1)", "Type file number 3 out of range\n"},
      {N_LSYM, "s:t3=-19", ""},
      {N_LSYM, "low:t4=-40", "Unrecognized XCOFF type -40\n"},
      {N_LSYM, "l:C1", ""},
      {N_BCOMM, "blk", "debug_start_common_block: not implemented\n"},
  };
  // The cases share one model and one reader state, so an entry that fails must leave both usable
  // for the next.
  debug_set_filename(model, "t.o");
  begin_stabs();
  // No function is opened before the loop, because the N_LBRAC and N_RBRAC cases depend on there
  // being no current function or block.
  ASSERT_TRUE(stab(N_SO, "a.c"));
  for (const bad_case &c : cases) {
    bool ok = true;
    std::string message = stderr_of([&] { ok = stab(c.type, c.string); });
    EXPECT_FALSE(ok) << c.string;
    if (*c.message) {
      EXPECT_EQ(message, c.message) << c.string;
    }
  }
  // Inside a function: a second N_RBRAC closes the top level block.
  ASSERT_TRUE(stab(N_FUN, "f:F-1", 0x100));
  // This pair opens and closes one nested block, so the function's own block is the only one left
  // for the extra N_RBRAC.
  ASSERT_TRUE(stab(N_LBRAC, "", 0));
  ASSERT_TRUE(stab(N_RBRAC, "", 4));
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(stab(N_RBRAC, "", 8)); }),
            "debug_end_block: attempt to close top level block\n");
  // An N_EXCL for a header never opened only warns.
  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(stab(N_EXCL, "never.h", 7)); }), "Warning: Undefined N_EXCL: never.h\n");
}

TEST_F(Stabs, SymbolStrings)
{
  debug_set_filename(model, "t.o");
  begin_stabs();
  ASSERT_TRUE(stab(N_SO, "a.c"));
  ASSERT_TRUE(stab(N_LSYM, "int:t1=r1;-2147483648;2147483647;"));
  // The double colon belongs to the name; the name ends at the single colon before G.
  ASSERT_TRUE(stab(N_GSYM, "x::y:G1", 0x40));
  // Without a name the type is only entered under number 2, and no typedef shows up in the output.
  ASSERT_TRUE(stab(N_LSYM, ":t2=r2;0;127;"));
  // An e constant names its type, here type 1, before the value, so it prints as int. The r and i
  // forms below carry only a value and print as double and int.
  ASSERT_TRUE(stab(N_LSYM, "answer:c=e1,42"));
  ASSERT_TRUE(stab(N_LSYM, "pi:c=r3.5"));
  ASSERT_TRUE(stab(N_LSYM, "nine:c=i9"));
  ASSERT_TRUE(stab(N_FUN, "m:F1", 0x10));
  // The name $t is turned into "this".
  ASSERT_TRUE(stab(N_PSYM, "$t:p1", 8));
  // The p makes it a parameter and F1 a function returning type 1; such a parameter is printed as
  // a pointer to a function.
  ASSERT_TRUE(stab(N_PSYM, "cb:pF1", 16));
  ASSERT_TRUE(stab(N_FUN, "", 4));
  // A tag that is only a cross reference to itself stays pending.
  ASSERT_TRUE(stab(N_LSYM, "foo:T7=xsfoo:"));
  // The pointer to type 9 and type 9 itself are defined in one string. The double colon inside the
  // angle brackets must not end the name of the cross reference.
  ASSERT_TRUE(stab(N_LSYM, "tmpl:t8=*9=xsfoo<a::b>:"));
  // Tags that were referred to but never defined are made here, which is why the two empty structs
  // come last in the output.
  ASSERT_TRUE(finish_stabs());
  EXPECT_EQ(printed(), "t.o:\n"
                       "a.c:\n"
                       "typedef int32 int;\n"
                       "int x::y /* 0x40 */;\n"
                       "const int answer = 42;\n"
                       "const double pi = 3.5;\n"
                       "const int nine = 9;\n"
                       "int m (int this /* 0x8 */, int (*cb) (/* unknown */) /* 0x10 */)\n"
                       "{ /* 0x10 */\n"
                       "} /* 0x14 */\n"
                       // The first tag of foo refers, through its pending
                       // slot, to the one made at the end of the reading.
                       "struct foo /* id 0 */;\n"
                       "typedef struct foo<a::b> /* id 0 */ *tmpl;\n"
                       "struct foo<a::b> { /* id 0 */\n"
                       "};\n"
                       "struct foo { /* id 0 */\n"
                       "};\n");
}

TEST_F(Stabs, CyclicAndHugeTypeNumbersStayFinite)
{
  debug_set_filename(model, "t.o");
  begin_stabs();
  ASSERT_TRUE(stab(N_SO, "c.c"));
  // a is b and b is a: each typedef's second use is a reference.
  ASSERT_TRUE(stab(N_LSYM, "a:t1=2"));
  // Closes the cycle: 1 is defined by 2 and 2 by 1, so following the definitions without a check
  // for types already met would not end.
  ASSERT_TRUE(stab(N_LSYM, "b:t2=1"));
  ASSERT_TRUE(stab(N_GSYM, "v:G1"));
  // The largest 32-bit signed number as a type number. Storage that grew with the number instead
  // of with the types in use would need billions of slots. Type 3 is not defined, yet the bounds 0
  // to 255 are enough to give uint8.
  ASSERT_TRUE(stab(N_LSYM, "big:t2147483647=r3;0;255;"));
  ASSERT_TRUE(stab(N_GSYM, "h:G2147483647", 0x10));
  // Blocks nested deeper than the stack would allow a recursive walk.
  ASSERT_TRUE(stab(N_FUN, "f:F1", 0x100));
  constexpr int depth = 100000;
  for (int i = 0; i < depth; ++i)
    ASSERT_TRUE(stab(N_LBRAC, "", 0));
  // As many N_RBRAC as N_LBRAC, so the nested blocks are closed and only the function's own stays
  // open.
  for (int i = 0; i < depth; ++i)
    ASSERT_TRUE(stab(N_RBRAC, "", 4));
  // Succeeds although f is still open; its missing end address is printed as all ones.
  ASSERT_TRUE(finish_stabs());
  // Nested blocks without locals are not announced; f is never closed.
  EXPECT_EQ(printed(), "t.o:\n"
                       "c.c:\n"
                       "typedef a a;\n"
                       "typedef a b;\n"
                       "a v /* 0 */;\n"
                       "typedef uint8 big;\n"
                       "big h /* 0x10 */;\n"
                       "a f ()\n"
                       "{ /* 0x100 */\n"
                       "} /* 0xffffffffffffffff */\n");
}

TEST_F(Stabs, RangesAndNumbers)
{
  struct range_case {
    // The long octal bounds are the limits of 64 bits: 1 followed by 21 zeros is 2^63, 21 sevens
    // are 2^63 - 1, and 1 followed by 21 sevens is 2^64 - 1. With a positive lower and a zero
    // upper bound the lower one is a size: a range over another type is then a float, as in
    // r1;4;0, and a range over itself a complex, as t5 shows.
    const char *stab;
    debug_type_kind kind;
    // In bytes. For the bs4;0;16; form it comes from the 16 bits, not from the 4, and a plain
    // range has size 0.
    unsigned size;
    bool is_unsigned;
  } cases[] = {
      {"int:t1=r1;-2147483648;2147483647;", DEBUG_KIND_INT, 4, false},
      {"char:t2=r2;0;127;", DEBUG_KIND_INT, 1, false},
      {"unsigned char:t3=r1;0;255;", DEBUG_KIND_INT, 1, true},
      {"float:t4=r1;4;0;", DEBUG_KIND_FLOAT, 4, false},
      {"cplx:t5=r5;8;0;", DEBUG_KIND_COMPLEX, 8, false},
      {"long long int:t6=r1;01000000000000000000000;0777777777777777777777;", DEBUG_KIND_INT, 8, false},
      {"ull:t7=r1;0;01777777777777777777777;", DEBUG_KIND_INT, 8, true},
      {"octal:t010=r1;0;65535;", DEBUG_KIND_INT, 2, true},
      {"sun:t9=bs4;0;16;", DEBUG_KIND_INT, 2, false},
      {"sunfloat:t10=R3;16;", DEBUG_KIND_COMPLEX, 16, false},
      // Extreme bounds: the checks of the rules must not overflow.
      {"huge:t11=r1;-9223372036854775808;9223372036854775807;", DEBUG_KIND_INT, 8, false},
      {"wide:t12=r1;5;9223372036854775807;", DEBUG_KIND_RANGE, 0, false},
  };
  debug_set_filename(model, "t.o");
  begin_stabs();
  ASSERT_TRUE(stab(N_SO, "a.c"));
  for (const range_case &c : cases) {
    // The ASSERT only leaves the lambda, not the test, so the null check further down is what
    // stops a case that was not read.
    std::string message = stderr_of([&] { ASSERT_TRUE(stab(N_LSYM, c.stab)) << c.stab; });
    EXPECT_EQ(message, "") << c.stab;
    const char *colon = strchr(c.stab, ':');
    // The name is cut at the first colon, which is enough because no name in the table contains
    // one itself.
    std::string name(c.stab, (size_t)(colon - c.stab));
    debug_type *type = real_type_of(model, name.c_str());
    ASSERT_NE(type, nullptr) << c.stab;
    EXPECT_EQ(type->kind, c.kind) << c.stab;
    EXPECT_EQ(type->size, c.size) << c.stab;
    // The signedness is compared only for integers, as u holds something else for other kinds.
    if (c.kind == DEBUG_KIND_INT) {
      EXPECT_EQ(type->u.is_unsigned, c.is_unsigned) << c.stab;
    }
  }
  // Type number 010 is 8.
  debug_type *octal = stabs_find_type(model, state, {0, 8});
  EXPECT_STREQ(debug_get_type_name(model, octal), "octal");
  // A pointer to a type not yet defined resolves once it is.
  ASSERT_TRUE(stab(N_LSYM, "p:t20=*21"));
  // Fills the slot that p was pointing at, so the target found below is an int although p was read
  // first.
  ASSERT_TRUE(stab(N_LSYM, "late:t21=r1;0;255;"));
  debug_type *target = debug_get_target_type(model, object_named(model, "p")->u.type);
  EXPECT_EQ(debug_get_type_kind(model, target), DEBUG_KIND_INT);
  // An overflowing number warns and reads as 0.
  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(stab(N_LSYM, "big:t22=99999999999999999999999")); }),
            "Warning: numeric overflow: big:t22=99999999999999999999999\n");
}

TEST_F(Stabs, StructuresAndClasses)
{
  debug_set_filename(model, "t.o");
  begin_stabs();
  ASSERT_TRUE(stab(N_SO, "a.cc"));
  ASSERT_TRUE(stab(N_LSYM, "int:t1=r1;-2147483648;2147483647;"));
  // After the size 8 a field gives its type, bit position and bit size. The field z has position 0
  // and size 0.
  ASSERT_TRUE(stab(N_LSYM, "plain:T2=s8a:1,0,32;b:1,32,32;z:1,0,0;;"));
  debug_type *plain = real_type_of(model, "plain");
  ASSERT_EQ(plain->kind, DEBUG_KIND_STRUCT);
  EXPECT_EQ(plain->size, 8u);
  // A field with neither position nor size is kept in the list but marked to be ignored.
  EXPECT_EQ(plain->u.kclass->fields[2]->visibility, DEBUG_VISIBILITY_IGNORE);

  // One base class: in 020,2 the first 0 means not virtual, 2 means public, the next 0 is the bit
  // position and the last 2 is type plain. Having a base turns the struct into a class.
  ASSERT_TRUE(stab(N_LSYM, "derived:T3=s4!1,020,2;;"));
  debug_type *derived = real_type_of(model, "derived");
  ASSERT_EQ(derived->kind, DEBUG_KIND_CLASS);
  EXPECT_EQ(derived->u.kclass->baseclasses[0]->visibility, DEBUG_VISIBILITY_PUBLIC);

  // The ~%4 part names the type that holds the virtual table pointer. It is type 4, the class
  // still being read, so the reference has to resolve to own itself.
  ASSERT_TRUE(stab(N_LSYM, "own:T4=s8v:1,0,32;;~%4;"));
  debug_type *own = real_type_of(model, "own");
  ASSERT_EQ(own->kind, DEBUG_KIND_CLASS);
  EXPECT_EQ(own->u.kclass->vptrbase, own);

  // A const stub method of A whose physical name is only "Fi".
  ASSERT_TRUE(stab(N_LSYM, "A:T5=s4a:1,0,32;f::6=##1;:Fi;2B.;~::7=##1;:_$_1A;2A.;;"));
  debug_type *a = real_type_of(model, "A");
  ASSERT_EQ(a->kind, DEBUG_KIND_CLASS);
  debug_method_variant *f = a->u.kclass->methods[0]->variants[0];
  // Built from the parts: the method f, two underscores, C for const, the length 1 with the class
  // name A, then the given Fi.
  EXPECT_STREQ(f->physname, "f__C1AFi");
  EXPECT_TRUE(f->is_const);
  // Starts as true, so the check below shows that the call really stored false.
  bool varargs = true;
  debug_type **args = debug_get_parameter_types(model, f->type, &varargs);
  ASSERT_NE(args, nullptr);
  EXPECT_EQ(debug_get_type_kind(model, args[0]), DEBUG_KIND_INT);
  EXPECT_EQ(args[1], nullptr);
  EXPECT_FALSE(varargs);
  // The destructor stub gets an empty argument list.
  debug_type **destructor_args =
      debug_get_parameter_types(model, a->u.kclass->methods[1]->variants[0]->type, &varargs);
  // An empty list is a pointer to a null entry; a null pointer would mean unknown arguments
  // instead.
  ASSERT_NE(destructor_args, nullptr);
  EXPECT_EQ(destructor_args[0], nullptr);

  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(stab(N_LSYM, "B:T8=s4g::9=#8,1,1;:_ZN1B1gEi;2AX;;")); }),
            "Warning: member function type missing: B:T8=s4g::9=#8,1,1;:_ZN1B1gEi;2AX;;\n");
  // The field has a type but no bit position or size after it, so the entry is refused and not
  // just warned about.
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(stab(N_LSYM, "C:T10=s4a:1;;")); }), "Bad stab: C:T10=s4a:1;;\n");
}

TEST_F(Stabs, OldStyleMangledArguments)
{
  debug_set_filename(model, "t.o");
  begin_stabs();
  ASSERT_TRUE(stab(N_SO, "a.cc"));
  struct mangled_case {
    const char *name;
    // A repeated argument counts as often as it is repeated: in iN21e there is one i, then type 1
    // twice, which makes 3, and the e sets varargs without being counted. A lone v counts as one
    // argument.
    int count;  // -1: the name is refused
    bool varargs;
  } cases[] = {
      {"f__1Ai", 1, false},  {"f__1AiT1", 2, false}, {"g__1AiN21e", 3, true}, {"f__C1Av", 1, false},
      {"h__Fic", 2, false},  {"nothing", -1, false}, {"f__t3Foo1Zi", -1, false},
  };
  for (const mangled_case &c : cases) {
    debug_type **args = nullptr;
    bool varargs = false;
    bool ok = false;
    // The argument 0 stands where no physical type list is given beforehand; args and varargs are
    // results, set afresh for each case.
    std::string message = stderr_of([&] { ok = stabs_demangle_argtypes(model, state, c.name, 0, &args, &varargs); });
    if (c.count < 0) {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(message, std::string("bad mangled name `") + c.name + "'\n") << c.name;
      continue;
    }
    ASSERT_TRUE(ok) << c.name << message;
    int count = 0;
    // The list ends with a null pointer, which is safe to look for only after the ASSERT above has
    // confirmed success.
    while (args[count])
      ++count;
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(varargs, c.varargs) << c.name;
  }
}

}  // namespace
