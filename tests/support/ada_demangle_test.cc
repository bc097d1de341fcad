/*
 * Checks the Ada name decoder by comparing its whole result with the expected text, mostly through
 * tables of encoded names. One table holds names that decode, the other names that must come back
 * unchanged inside angle brackets, many of them one character away from a valid form. Two further
 * tests cover a result much longer than its input and an input that must stay untouched. Each call
 * goes through one helper, which takes over the returned buffer.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/demangle.h"

namespace {

// The result is a malloc'd string that the caller owns, so it is copied before being freed. It
// must not be null for any input, even an empty or undecodable one, since a `std::string` cannot
// be built from null.
std::string ada(const char *name) {
  char *text = demangle_ada(name);
  std::string result = text;
  std::free(text);
  return result;
}

// `expected` is compared as text, because the helper returns a `std::string`.
struct ada_case {
  const char *mangled;
  const char *expected;
};

// A double underscore separates units and becomes a dot, while a single one inside a name stays,
// as in "a1_b2". The "_ada_" prefix is dropped only with its leading underscore, so "ada_main" is
// kept whole.
TEST(AdaDemangle, DecodesUnitsOperatorsAndSuffixes) {
  const ada_case cases[] = {
      {"_ada_main", "main"},
      {"ada_main", "ada_main"},
      {"a1_b2", "a1_b2"},
      {"pkg__proc", "pkg.proc"},
      {"pkg__sub__proc", "pkg.sub.proc"},
      {"pkg__Oadd", "pkg.\"+\""},
      {"pkg__Oand", "pkg.\"and\""},
      {"pkg__Olt", "pkg.\"<\""},
      {"pkg__Ole", "pkg.\"<=\""},
      {"pkg__One", "pkg.\"/=\""},
      {"pkg__Osubtract", "pkg.\"-\""},
      {"pkg__Oexpon", "pkg.\"**\""},
      {"pkg__Oconcat", "pkg.\"&\""},
      // Task bodies and task types.
      {"pkg__tTKB", "pkg.t"},
      {"pkg__tTK__inner", "pkg.t.inner"},
      // Protected subprograms.
      {"pkg__pN", "pkg.p"},
      {"pkg__pP", "pkg.p"},
      // Entry bodies and barriers.
      {"pkg__tsk_B12s", "pkg.tsk"},
      {"pkg__tsk_Bs", "pkg.tsk"},
      {"pkg__a_E5s", "pkg.a"},
      // Stream attributes, with and without the X marker.
      {"pkg__objSR", "pkg.obj'Read"},
      {"pkg__objSW", "pkg.obj'Write"},
      {"pkg__objSI", "pkg.obj'Input"},
      {"pkg__objSO", "pkg.obj'Output"},
      {"pkg__objSR__x", "pkg.obj'Read.x"},
      {"pkg__objXnbSO", "pkg.obj'Output"},
      // Controlled-type operations end the name, whatever follows.
      {"pkg__typDF", "pkg.typ.Finalize"},
      {"pkg__typDAxyz", "pkg.typ.Adjust"},
      // Special suffixes after three underscores.
      {"pkg___elabb", "pkg'Elab_Body"},
      {"pkg___elabs", "pkg'Elab_Spec"},
      {"pkg___size", "pkg'Size"},
      {"pkg___sizeXYZ", "pkg'Size"},
      {"pkg___alignment", "pkg'Alignment"},
      {"pkg___assign", "pkg.\":=\""},
      // Homonym and nested-subprogram numbers are dropped.
      {"pkg__f__2", "pkg.f"},
      {"pkg__f__2_3X", "pkg.f"},
      {"pkg__f__2_3Xnb", "pkg.f"},
      {"pkg__f.5", "pkg.f"},
      {"pkg__f__2.7", "pkg.f"},
      {"pkg__fX", "pkg.f"},
      {"pkg__9", "pkg"},
  };
  for (const ada_case &c : cases) EXPECT_EQ(ada(c.mangled), c.expected) << c.mangled;
}

// The brackets go on once: "<Pkg>" is returned as it is. The prefix is removed before the
// fallback, so "_ada_X" gives "<X>". A suffix that is only partly right rejects the whole name:
// "pkg__a_E5" lacks the closing "s" that "pkg__a_E5s" has.
TEST(AdaDemangle, UnknownNamesComeBackInAngleBrackets) {
  const ada_case cases[] = {
      {"Pkg", "<Pkg>"},
      {"<Pkg>", "<Pkg>"},
      {"_ada_X", "<X>"},
      {"", "<>"},
      {"pkgE", "<pkgE>"},
      {"pkg__Ofoo", "<pkg__Ofoo>"},
      {"pkg__tsk__B12s", "<pkg__tsk__B12s>"},
      {"pkg__f.x", "<pkg__f.x>"},
      {"pkg__f.", "<pkg__f.>"},
      {"pkg__f__2_", "<pkg__f__2_>"},
      {"pkg__f__2__3", "<pkg__f__2__3>"},
      {"pkg__tTKx", "<pkg__tTKx>"},
      {"pkg__tT", "<pkg__tT>"},
      {"pkg__pNx", "<pkg__pNx>"},
      {"pkg__objS", "<pkg__objS>"},
      {"pkg__objSRx", "<pkg__objSRx>"},
      {"pkg__objSZ", "<pkg__objSZ>"},
      {"pkg__objXS", "<pkg__objXS>"},
      {"pkg__typDX", "<pkg__typDX>"},
      {"pkg__a_E5", "<pkg__a_E5>"},
      {"pkg__a_E5sx", "<pkg__a_E5sx>"},
      {"pkg_", "<pkg_>"},
      {"pkg__", "<pkg__>"},
      {"pkg____x", "<pkg____x>"},
      {"pkg___bogus", "<pkg___bogus>"},
      {"pkg___", "<pkg___>"},
      {"pkg_x_", "<pkg_x_>"},
  };
  for (const ada_case &c : cases) EXPECT_EQ(ada(c.mangled), c.expected) << c.mangled;
}

TEST(AdaDemangle, ResultOutgrowsTheInputLength) {
  // Each "aSO__" (5 characters) becomes "a'Output." (9 characters).
  std::string mangled, expected;
  // The input comes to 5001 characters and the result to 9001, so a buffer sized from the input
  // length alone would overflow.
  for (int i = 0; i < 1000; ++i) {
    mangled += "aSO__";
    expected += "a'Output.";
  }
  mangled += "a";
  expected += "a";
  EXPECT_EQ(ada(mangled.c_str()), expected);
}

// The name is a writable array, so a decoder that cut the prefix or separators in place would show
// up in the second check.
TEST(AdaDemangle, InputIsNotChanged) {
  char name[] = "_ada_pkg__proc";
  EXPECT_EQ(ada(name), "pkg.proc");
  EXPECT_STREQ(name, "_ada_pkg__proc");
}

}  // namespace
