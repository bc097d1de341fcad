// Hostile input for the C++ demangler: deep nesting, huge counts, bad
// back-references, truncation and blow-up never crash and never run away.
#include "support/cplus_demangle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// Adding this bit lifts the parser's limit on nesting, so deeply nested input gets past it and
// meets the printer's own depth bound instead.
constexpr uint32_t kNoLimit = DEMANGLE_OPT_NO_RECURSION_LIMIT;

std::string repeat(const char *piece, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += piece;
  return s;
}

// Runs every entry point over a name and reports whether text came back.
bool demangles(const std::string &name, uint32_t options) {
  // Only this call decides the return value; the calls after it just have to come back. A null
  // result needs no branch, since free accepts null.
  char *text = demangle_cxx(name.c_str(), options);
  bool ok = text != nullptr;
  std::free(text);
  demangle_node *nodes = nullptr;
  // The root points into the nodes array, so freeing that one array releases the whole tree. After
  // a failed parse nodes is still null and there is nothing to free.
  if (demangle_cxx_components(name.c_str(), options, &nodes) != nullptr) std::free(nodes);
  demangle_ctor_kind(name.c_str());
  std::free(demangle_java(name.c_str()));
  return ok;
}

TEST(CplusDemangleHostile, DeepNestingNeverExhaustsTheStack) {
  // Each string nests a different construct, and the closing E's match what was opened, so depth
  // is the reason for refusal and not a missing end. The call chain opens 20000 "cl" and one "DT",
  // hence 20001 E's; each "N1AIXadL_Z" opens N, I, X and L, hence four.
  const std::string deep[] = {
      "_Z1f" + std::string(50000, 'P') + "i",
      "_Z1f" + repeat("1AI", 20000) + "i" + repeat("E", 20000),
      "_Z" + repeat("Z1fvE", 20000) + "1x",
      "_Z1fDT" + repeat("ng", 30000) + "Li1EE",
      "_Z1fIiEvDT" + repeat("clfp_", 20000) + "fp_" + repeat("E", 20001),
      "_Z1f" + repeat("N1AIXadL_Z", 10000) + "1x" + repeat("EEEE", 10000),
      "_Z1f" + repeat("PFv", 20000) + "v" + repeat("E", 20000),
      "_Z1f" + repeat("Dp", 50000) + "i",
      "_Z1f" + repeat("M1A", 30000) + "i",
      "_Z1fIiEv" + repeat("A_", 30000) + "i",
  };
  for (const std::string &name : deep) {
    EXPECT_FALSE(demangles(name, 3)) << "over the length limit";
    EXPECT_FALSE(demangles(name, 3 | kNoLimit)) << "too deep to print";
  }
}

TEST(CplusDemangleHostile, NestingWithinLimitsStillWorks) {
  // Depth 900 prints; the same shape at 1100 is beyond the printer.
  std::string pointers = "_Z1f" + std::string(900, 'P') + "i";
  char *text = demangle_cxx(pointers.c_str(), 3);
  ASSERT_NE(text, nullptr);
  // Each P becomes one star after the pointee, so "PPi" would give "int**" and 900 of them give
  // 900 stars.
  EXPECT_EQ(std::string(text), "f(int" + std::string(900, '*') + ")");
  std::free(text);
  std::string too_deep = "_Z1f" + std::string(1100, 'P') + "i";
  // The recursion limit is lifted here, so it cannot be what refuses the name; the printer's bound
  // has to.
  EXPECT_FALSE(demangles(too_deep, 3 | kNoLimit));
}

TEST(CplusDemangleHostile, HugeCountsAndBadReferences) {
  const char *names[] = {
      "_Z4294967296a",        // length past 32 bits
      "_Z2147483647a",        // length past the end
      "_Z99999999999999999999a",
      "_Zn1a",                // negative length
      "_Z1fS_",               // no candidate yet
      "_Z1fPiS1_",            // one past the candidates
      "_Z1fS4294967296_",
      "_Z1fSZZZZZZZZZZZZZZZZZZZZZ_",
      "_Z1fSz_",
      "_Z1fIiEvT1_",          // past the template's arguments
      "_Z1fT_",               // no template at all
      "_Z1fIiEvT99999999999_",
      "_Z1fIiEvDTfp99999999999_E",
      "_ZZ1fvEd99999999999_1x",
      "_ZN1AUt99999999999_E",
      "_ZN1AUl9999999999999vE_E",
      "_Z1fDF99999999999_",
      "_Z1fDv99999999999_i",
      "_ZTv99999999999_n99999999999_N1B1fEv",
      "_ZGr99999999999_a",
      "_ZGR1x99999999999",
      "_ZN1AC1Ev",            // no earlier name for the constructor... A is one
      "_ZC1Ev",               // constructor without any name
      "_ZD0Ev",
      "_Z1fIJEEvDpT_",
      "_Z1fIiEvDTsZfp_E",
      "_Z1fIiEvDTsPiE",
  };
  // Nothing is asserted in this loop because some of these names may be valid; returning at all is
  // the test. Options 0 stop after the name, 3 reads the parameters too, and the last set also
  // admits bare types and long spellings.
  for (const char *name : names) {
    demangles(name, 3);
    demangles(name, 0);
    demangles(name, 3 | kNoLimit | DEMANGLE_OPT_TYPES | DEMANGLE_OPT_VERBOSE);
  }
  EXPECT_FALSE(demangles("_Z1fS_", 3));
  EXPECT_FALSE(demangles("_Z1fPiS1_", 3));
  // T_ is argument 0, T0_ is 1 and T1_ is 2, but f<int> has only argument 0.
  EXPECT_FALSE(demangles("_Z1fIiEvT1_", 3));
  EXPECT_FALSE(demangles("_Z1fT_", 3));
  EXPECT_FALSE(demangles("_ZC1Ev", 3));
  // 4294967296 is 2^32, which would wrap to a length of 0 in 32 bits, so the overflow must be
  // caught while the digits are read.
  EXPECT_FALSE(demangles("_Z4294967296a", 3));
}

TEST(CplusDemangleHostile, EveryTruncationAndMutationIsSafe) {
  const char *names[] = {
      "_ZNK5outer5inner6Widget3getIdEET_S3_",
      "_ZZ11with_lambdaiENKUlT_E_clIiEEDaS_",
      "_Z11take_vectorRSt6vectorIiSaIiEERKSt3mapINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiSt4lessIS9_"
      "ESaISt4pairIKS9_iEEE",
      "_Z1fIJiEEvDTfLplLi0Efp_E",
      "_Z1fIiEvDTnwLi1E_ipiEE",
      "_ZZ4mainENKUlTyT_E_clIiEEDaS_",
      "_ZTch0_v0_n16_N1B1fEv",
      "_ZNK1SIcEcvT_IiEEv",
      "_Z1fPDOLb1EEFvvE",
      "_ZGr5_a$Sb",
      "_ZGIW3fooWP3bar",
  };
  // The letters open or close productions, so one swap can send the parser down another path.
  // '\x80' is negative where char is signed, which exposes lookups indexed by a plain char.
  const char replacements[] = {'E', '_', 'S', 'T', 'I', 'Z', 'N', '0', '9', 'L', 'D', 'F', 'v', '\x80'};
  for (const char *original : names) {
    std::string name = original;
    // The bound is inclusive: cut 0 tries the empty string and the last cut the whole name.
    for (size_t cut = 0; cut <= name.size(); ++cut) {
      demangles(name.substr(0, cut), 3);
      demangles(name.substr(0, cut), 0);
    }
    for (size_t at = 0; at < name.size(); ++at) {
      for (char c : replacements) {
        std::string mutated = name;
        mutated[at] = c;
        demangles(mutated, 3);
      }
      std::string doubled = name;
      // Up to three characters are repeated in place; substr clips at the end. At position 1,
      // "_Z1f" becomes "_Z1fZ1f".
      doubled.insert(at, name.substr(at, 3));
      demangles(doubled, 3 | kNoLimit);
    }
  }
}

TEST(CplusDemangleHostile, SharedSubtreesCannotBlowUpTheOutput) {
  // Each level names the previous one twice: 2^34 copies if printed.
  auto start = std::chrono::steady_clock::now();
  std::string big = "_Z1f1AIS_S_E";
  const char *ids = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // S_ is A and S0_ is A<A, A>. Round 0 appends A<S0_, S0_>, which becomes S1_ for round 1, and so
  // on. The last round uses ids[33], 'X', so a single base-36 digit is enough.
  for (int k = 0; k < 34; ++k) big += std::string("S_IS") + ids[k] + "_S" + ids[k] + "_E";
  EXPECT_EQ(demangle_cxx(big.c_str(), 3), nullptr) << "the output bound stops it";
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 30.0);
}

TEST(CplusDemangleHostile, NestedConversionTrialsStayFast) {
  // Found by fuzzing: each conversion operator re-reads its template
  // arguments on trial, doubling the work per level without a budget.
  const std::string name =
      "_ZNK2SIcvT_IiIiInwbNcvT_IiIiIcvT_J2SIcvT_IiIiIcvT_2SIcvT_IiIiInwbNcvT_IiIiIcvT_I2SIcvT_IIivIciT_IiK2SIcvT_"
      "IiIiInwbNcvT_IiIiIcvT_J2SIcvT_IiIiIcvT_2SIcvT_IiIiInwbNcvT_IiIiIcvT_I2SIcvT_IIivIciT_IiIcvT_IiIiIcvT_I2IcvT_"
      "IiIiIcvT_I2SiIiInvT_Ii1_ZGIbfv";
  auto start = std::chrono::steady_clock::now();
  for (uint32_t options : {0u, 3u, 3u | kNoLimit}) demangles(name, options);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The bound covers all three option sets together, and each of them parses the name through
  // several entry points.
  EXPECT_LT(seconds, 5.0);
}

TEST(CplusDemangleHostile, SelfReferentialTemplateArguments) {
  const char *names[] = {
      "_Z1fIT_EvT_", "_Z1fIRT_EvRT_", "_Z1fIJT_EEvDpT_", "_ZN1AIT_E1fIS0_EEvT_", "_Z1fIiEvRT0_",
      "_ZNK1AIT_EcvT_IS0_EEv", "_Z1fIJRT_EEvDpOT_",
  };
  for (const char *name : names) {
    demangles(name, 3);
    demangles(name, 3 | kNoLimit);
  }
  // Argument 0 of f is T_, which again means argument 0 of f, so no finite text exists and the
  // lookup has to end in null.
  EXPECT_FALSE(demangles("_Z1fIT_EvT_", 3));
}

}  // namespace
