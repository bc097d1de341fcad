#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/demangle.h"

namespace {

std::optional<std::string> dlang(const std::string &name) {
  char *text = demangle_dlang(name.c_str(), 0);
  if (text == nullptr) return std::nullopt;
  std::string result = text;
  std::free(text);
  return result;
}

struct d_case {
  const char *mangled;
  const char *expected;
};

void expect_all(const d_case *begin, const d_case *end) {
  for (const d_case *c = begin; c != end; ++c) {
    std::optional<std::string> got = dlang(c->mangled);
    ASSERT_TRUE(got.has_value()) << c->mangled;
    EXPECT_EQ(*got, c->expected) << c->mangled;
  }
}

TEST(DDemangle, QualifiedNamesAndFunctions) {
  const d_case cases[] = {
      {"_Dmain", "D main"},
      {"_D3fooZ", "foo"},
      {"_D3foo3barFZv", "foo.bar()"},
      {"_D3foo3barFiZv", "foo.bar(int)"},
      {"_D3foo3barFiaZv", "foo.bar(int, char)"},
      {"_D3foo3bari", "foo.bar"},
      // Zero components print nothing and add no separator.
      {"_D3foo03barZ", "foo.bar"},
      {"_D3foo003barZ", "foo.bar"},
      // An anonymous scope gives way to the following name.
      {"_D3foo4__S13barZ", "foo.bar"},
      // A nested function's type has no return type.
      {"_D3foo3barFZ3bazFiZv", "foo.bar().baz(int)"},
      // Member-function modifiers follow the parameter list.
      {"_D3foo3Bar3bazMxFZv", "foo.Bar.baz() const"},
      {"_D3foo3Bar3bazMyFZv", "foo.Bar.baz() immutable"},
      {"_D3foo3Bar3bazMOxFZv", "foo.Bar.baz() shared const"},
      {"_D3foo3Bar3bazMNgFZv", "foo.Bar.baz() inout"},
      // Calling convention and attributes are not shown for the symbol.
      {"_D3foo3barUNaNbZv", "foo.bar()"},
      // Variadic parameter lists.
      {"_D3foo3barFiXv", "foo.bar(int...)"},
      {"_D3foo3barFiYv", "foo.bar(int, ...)"},
      {"_D3foo3barFYv", "foo.bar(...)"},
      // Identifier back reference: "Qi" counts 8 back to "3foo".
      {"_D3foo3barQiFZv", "foo.bar.foo()"},
      // Type back reference: "Qc" counts 2 back to "Ai".
      {"_D3foo3barFAiQcZv", "foo.bar(int[], int[])"},
  };
  expect_all(std::begin(cases), std::end(cases));
}

TEST(DDemangle, SpecialNames) {
  const d_case cases[] = {
      {"_D3foo3Bar6__ctorMFiZC3foo3Bar", "foo.Bar.this(int)"},
      {"_D3foo3Bar6__dtorMFZv", "foo.Bar.~this()"},
      {"_D3foo3Bar6__initZ", "initializer for foo.Bar"},
      {"_D3foo3Bar6__vtblZ", "vtable for foo.Bar"},
      {"_D3foo3Bar7__ClassZ", "ClassInfo for foo.Bar"},
      {"_D3foo3Bar11__InterfaceZ", "Interface for foo.Bar"},
      {"_D3foo12__ModuleInfoZ", "ModuleInfo for foo"},
      {"_D3foo3Bar10__postblitMFZv", "foo.Bar.this(this)"},
      // Without the trailing "Z" these are ordinary identifiers.
      {"_D3foo6__initi", "foo.__init"},
  };
  expect_all(std::begin(cases), std::end(cases));
}

TEST(DDemangle, ParameterTypes) {
  const d_case cases[] = {
      {"a", "char"},       {"b", "bool"},         {"c", "creal"},       {"d", "double"},
      {"e", "real"},       {"f", "float"},        {"g", "byte"},        {"h", "ubyte"},
      {"i", "int"},        {"j", "ireal"},        {"k", "uint"},        {"l", "long"},
      {"m", "ulong"},      {"n", "typeof(null)"}, {"o", "ifloat"},      {"p", "idouble"},
      {"q", "cfloat"},     {"r", "cdouble"},      {"s", "short"},       {"t", "ushort"},
      {"u", "wchar"},      {"v", "void"},         {"w", "dchar"},       {"zi", "cent"},
      {"zk", "ucent"},     {"Nn", "typeof(*null)"},
      {"xi", "const(int)"},
      {"yi", "immutable(int)"},
      {"Oi", "shared(int)"},
      {"Ngi", "inout(int)"},
      {"Nhi", "__vector(int)"},
      {"xPyi", "const(immutable(int)*)"},
      {"Ai", "int[]"},
      {"G4i", "int[4]"},
      {"G16AG2i", "int[2][][16]"},
      {"Hia", "char[int]"},
      {"Pi", "int*"},
      {"PPi", "int**"},
      // A pointer to a function is the function type itself.
      {"PFZv", "void() function"},
      {"PUiZv", "extern(C) void(int) function"},
      {"PWZv", "extern(Windows) void() function"},
      {"PVZv", "extern(Pascal) void() function"},
      {"PRZv", "extern(C++) void() function"},
      {"PYZv", "extern(Objective-C) void() function"},
      {"PFNaNbNiNfZv", "void() pure nothrow @nogc @safe function"},
      {"PFNcNdNeNjNlNmZi", "int() ref @property @trusted return scope @live function"},
      {"DFZv", "void() delegate"},
      {"DFiZl", "long(int) delegate"},
      {"DMxFZv", "void() delegate const"},
      {"C3foo3Bar", "foo.Bar"},
      {"S3foo1S", "foo.S"},
      {"E3foo1E", "foo.E"},
      {"T3foo1T", "foo.T"},
      {"B2ia", "Tuple!(int, char)"},
      {"B0", "Tuple!()"},
      // Storage classes.
      {"Ki", "ref int"},
      {"Ji", "out int"},
      {"Li", "lazy int"},
      {"Ii", "in int"},
      {"IKi", "in ref int"},
      {"Mi", "scope int"},
      {"Nki", "return int"},
      {"MNkKi", "scope return ref int"},
  };
  for (const d_case &c : cases) {
    std::string mangled = std::string("_D3foo3barF") + c.mangled + "Zv";
    std::optional<std::string> got = dlang(mangled);
    ASSERT_TRUE(got.has_value()) << mangled;
    EXPECT_EQ(*got, std::string("foo.bar(") + c.expected + ")") << mangled;
  }
}

TEST(DDemangle, TemplateInstances) {
  const d_case cases[] = {
      {"_D3foo__T3barTiZ3bazFZv", "foo.bar!(int).baz()"},
      {"_D3foo10__T3barTiZ3bazFZv", "foo.bar!(int).baz()"},
      {"_D3foo__T3barTiTaZ1xi", "foo.bar!(int, char).x"},
      {"_D3foo__T3barHTiZ1xi", "foo.bar!(int).x"},
      {"_D3foo__T3barZ1xi", "foo.bar!().x"},
      {"_D3foo__U3barTiZ1xi", "foo.bar!(int).x"},
      // Integer values by type.
      {"_D3foo__T3barVii5Z1xi", "foo.bar!(5).x"},
      {"_D3foo__T3barVi5Z1xi", "foo.bar!(5).x"},
      {"_D3foo__T3barViN5Z1xi", "foo.bar!(-5).x"},
      {"_D3foo__T3barVmi5Z1xi", "foo.bar!(5uL).x"},
      {"_D3foo__T3barVli5Z1xi", "foo.bar!(5L).x"},
      {"_D3foo__T3barVhi5Z1xi", "foo.bar!(5u).x"},
      {"_D3foo__T3barVki5Z1xi", "foo.bar!(5u).x"},
      {"_D3foo__T3barVti5Z1xi", "foo.bar!(5u).x"},
      {"_D3foo__T3barVsi5Z1xi", "foo.bar!(5).x"},
      {"_D3foo__T3barVii12345678901234567890Z1xi", "foo.bar!(12345678901234567890).x"},
      {"_D3foo__T3barVai65Z1xi", "foo.bar!('A').x"},
      {"_D3foo__T3barVai10Z1xi", "foo.bar!('\\x0a').x"},
      {"_D3foo__T3barVai200Z1xi", "foo.bar!('\\xc8').x"},
      {"_D3foo__T3barVui65Z1xi", "foo.bar!('\\u0041').x"},
      {"_D3foo__T3barVwi65Z1xi", "foo.bar!('\\U00000041').x"},
      {"_D3foo__T3barVbi1Z1xi", "foo.bar!(true).x"},
      {"_D3foo__T3barVbi0Z1xi", "foo.bar!(false).x"},
      // Real and complex values.
      {"_D3foo__T3barVdeA8P3Z1xi", "foo.bar!(0xA.8p3).x"},
      {"_D3foo__T3barVdeN1PN2Z1xi", "foo.bar!(-0x1.p-2).x"},
      {"_D3foo__T3barVdeNANZ1xi", "foo.bar!(NaN).x"},
      {"_D3foo__T3barVdeINFZ1xi", "foo.bar!(Inf).x"},
      {"_D3foo__T3barVdeNINFZ1xi", "foo.bar!(-Inf).x"},
      {"_D3foo__T3barVqc1P0c2P1Z1xi", "foo.bar!(0x1.p0+0x2.p1i).x"},
      // String literals.
      {"_D3foo__T3barVAyaa3_610a22Z1xi", "foo.bar!(\"a\\n\"\").x"},
      {"_D3foo__T3barVAyaa5_090b0c0d01Z1xi", "foo.bar!(\"\\t\\v\\f\\r\\x01\").x"},
      {"_D3foo__T3barVAyaa1_FFZ1xi", "foo.bar!(\"\\xFF\").x"},
      {"_D3foo__T3barVAyuw1_61Z1xi", "foo.bar!(\"a\"w).x"},
      {"_D3foo__T3barVAywd2_2061Z1xi", "foo.bar!(\" a\"d).x"},
      // Aggregate literals.
      {"_D3foo__T3barVAiA2i1i2Z1xi", "foo.bar!([1, 2]).x"},
      {"_D3foo__T3barVHiiA1i1i2Z1xi", "foo.bar!([1:2]).x"},
      {"_D3foo__T3barVS3foo1SS2i1i2Z1xi", "foo.bar!(foo.S(1, 2)).x"},
      {"_D3foo__T3barVS3foo1SS1S1i7Z1xi", "foo.bar!(foo.S((7))).x"},
      {"_D3foo__T3barVPvnZ1xi", "foo.bar!(null).x"},
      {"_D3foo__T3barVPFZvf_D3foo3bazFZvZ1xi", "foo.bar!(foo.baz()).x"},
      // Symbol arguments.
      {"_D3foo__T3barS3bazZ1xi", "foo.bar!(baz).x"},
      {"_D3foo__T3barS83baz3quxZ1xi", "foo.bar!(baz.qux).x"},
      {"_D3foo__T3barS_D3baz3quxFZvZ1xi", "foo.bar!(baz.qux()).x"},
      {"_D3foo__T3barX3abcZ1xi", "foo.bar!(abc).x"},
  };
  expect_all(std::begin(cases), std::end(cases));
}

TEST(DDemangle, RefusedNames) {
  const char *const cases[] = {
      "",
      "_D",
      "D3fooZ",
      "_Z3foov",
      "_D3foo",
      "_D3fooZx",            // trailing characters
      "_D3foo3barFZvv",      // trailing characters
      "_D3fooFZ",            // function type without return type
      "_D0Z",                // nothing printed
      "_D4294967296fooZ",    // length beyond 32 bits
      "_D4294967295fooZ",    // length beyond the text
      "_D9fooZ",             // length beyond the text
      "_D3foo3barFXZv",      // not a type
      "_D3foo3barFNzZv",     // unknown N combination
      "_D3foo3barFzzZv",     // unknown z combination
      "_D3foo3barFi",        // parameter list cut off
      "_D3foo3barFAiQaZv",   // back reference of 0
      "_D3foo3barFAiQzZv",   // back reference before the text
      "_D3foo3barFAQbZv",    // back reference into its own type
      "_D3foo3barFQ",        // back reference cut off
      "_D3foo3barFAiQZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZaZv",  // number beyond 64 bits
      "_D3foo__T3barVdeA8Z1xi",     // real without exponent
      "_D3foo__T3barVAyaa2_61Z1xi", // string cut short
      "_D3foo__T3barVAyaa1_6gZ1xi", // not a hex digit
      "_D3foo__T3barVai4294967296Z1xi",  // character value beyond 32 bits
      "_D3foo__T3barQZ1xi",  // unknown argument kind
      "_D3foo__T3barTi",     // arguments cut off
      "_D3foo11__T3barTiZZ3bazFZv",  // template shorter than its length
      "_D3foo__T03barTiZ1xi",        // template named "0"
      "_D3foo3Bar3bazMNxFZv",  // bad member-function modifier
      "_D3foo10__T1aTSQjZZ",   // identifier back reference into its own template
  };
  for (const char *c : cases) EXPECT_FALSE(dlang(c).has_value()) << c;
  EXPECT_EQ(demangle_dlang(nullptr, 0), nullptr);
}

TEST(DDemangle, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  std::string moderate = "_D3foo3barF" + std::string(100, 'A') + "iZv";
  std::string expected = "foo.bar(int";
  for (int i = 0; i < 100; ++i) expected += "[]";
  EXPECT_EQ(dlang(moderate), expected + ")");

  const std::string hostile[] = {
      "_D3foo3barF" + std::string(200000, 'A') + "iZv",
      "_D3foo3barF" + std::string(200000, 'x') + "iZv",
      [] {
        std::string s = "_D3foo";
        for (int i = 0; i < 50000; ++i) s += "__T3fooTS";
        return s + "i";
      }(),
      [] {
        std::string s = "_D3foo__T3barVAi";
        for (int i = 0; i < 50000; ++i) s += "A1";
        return s + "i1Z1xi";
      }(),
  };
  for (const std::string &s : hostile) EXPECT_FALSE(dlang(s).has_value());
}

TEST(DDemangle, TrialParsesOfSymbolArgumentsStayBounded) {
  // Each "S12" offers two readings that both descend into the rest, which
  // would double the work at every level without a bound.
  std::string mangled = "_D3foo";
  for (int i = 0; i < 200; ++i) mangled += "__T1aS12";
  mangled += "!";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dlang(mangled).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Every truncation and single-character change of well-formed names must be
// handled without a fault (the sanitizers watch the reads).
TEST(DDemangle, DamagedNamesNeverFault) {
  const char *const names[] = {
      "_D3foo3Bar3bazMxFNaNbNkKAyaPFZvZC3foo3Bar",
      "_D3foo__T3barVAyaa3_610a22VS3foo1SS2i1i2VHiiA1i1i2Z1xi",
      "_D3foo__T3barVdeA8P3Vqc1P0c2P1VmN5S83baz3quxS_D3baz3quxFZvZ1xi",
      "_D3foo3barFAiQcDMxFZvB2iaG4HiizkZv",
      "_D3foo3Bar6__initZ",
  };
  const char replacements[] = {'0', '9', 'Z', 'Q', '_', 'A', 'a', 'z', 'S', 'V', 'N', '\x80'};
  for (const char *name : names) {
    std::string base = name;
    ASSERT_TRUE(dlang(base).has_value()) << name;
    for (size_t length = 0; length <= base.size(); ++length)
      std::free(demangle_dlang(base.substr(0, length).c_str(), 0));
    for (size_t i = 0; i < base.size(); ++i)
      for (char r : replacements) {
        std::string damaged = base;
        damaged[i] = r;
        std::free(demangle_dlang(damaged.c_str(), 0));
      }
  }
}

}  // namespace
