/*
 * Tests the handling of RISC-V ISA strings: parsing one into an ordered subset list, editing the
 * list with `+ext,-ext` or a whole new string, printing it back with versions, and the default
 * tables behind these steps. A `parser` owns one list, and its context points at that list, xlen
 * and spec, so each call sees what earlier calls left. Table rows give the expected outcome and
 * the last message expected. Messages gather in one shared vector, which constructing a `parser`
 * empties.
 */
#include "vexa/riscv/isa.h"

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> messages;

void capture(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  // Formatting happens here because the arguments last only for the call; text beyond 511
  // characters is cut off.
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  messages.push_back(buf);
}

// Since ctx holds pointers into this object, writing p.xlen or calling riscv_insert_subset on
// p.list changes what the next parse or edit works on. For the same reason the object must not be
// copied or moved.
struct parser {
  riscv_isa_subsets list{};
  int32_t xlen = 0;
  riscv_isa_spec_class spec;
  riscv_parse_context ctx;
  // `check` becomes the last field of the context. With it set, an unknown prefixed name such as
  // `zicsrm` makes the parse fail; without it the parse succeeds, reports the missing default
  // version and leaves the name out of the built string.
  explicit parser(riscv_isa_spec_class s = ISA_SPEC_CLASS_20191213, bool check = false)
      : spec(s), ctx{&list, capture, &xlen, &spec, (uint8_t)(check ? 1 : 0)} {
    // The vector is shared, so a second parser in the same test discards what the first one
    // reported.
    messages.clear();
  }
  ~parser() { riscv_free_subset_list(&list); }
  bool parse(const char *s) { return riscv_parse_arch_string(&ctx, s); }
  bool edit(const char *s) { return riscv_edit_subsets(&ctx, s); }
  std::string built() {
    char *s = riscv_build_arch_string(xlen, &list);
    // The built string is heap memory owned by the caller, so it is copied before being freed.
    std::string r = s;
    free(s);
    return r;
  }
  // Shows every entry in list order, including those that built() leaves out: `g`, and implied
  // extensions whose version is -1.
  std::string names() {
    std::string r;
    for (riscv_isa_entry *e = list.head; e; e = e->next)
      r += std::string(r.empty() ? "" : ",") + e->name;
    return r;
  }
  bool has(const char *n) { return riscv_find_subset(&ctx, n); }
};

// Success and silence are separate: a row can have ok true and still expect a message, as
// `rv64i_xfoo` does when its version is missing.
struct parse_case {
  const char *isa;
  riscv_isa_spec_class spec;
  bool check;
  bool ok;
  const char *built;    // null: not checked
  const char *message;  // null: no message expected
};

// Built strings include implied extensions: in rv64gc, `m` brings zmmul, and `a` brings zaamo and
// zalrsc, while `g` itself is not printed. In `rv64i2p_m` the `2p` gives i version 2.0 and the `p`
// is then looked up as an extension of its own. That older i also implies zicsr and zifencei,
// which the default 2.1 does not.
const parse_case parse_cases[] = {
    {"rv64gc", ISA_SPEC_CLASS_20191213, false, true,
     "rv64i2p1_m2p0_a2p1_f2p2_d2p2_c2p0_zicsr2p0_zifencei2p0_zmmul1p0_zaamo1p0_zalrsc1p0", nullptr},
    {"rv32e", ISA_SPEC_CLASS_20191213, false, true, "rv32e1p9", nullptr},
    {"RV64I", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "RV64I: ISA string cannot contain uppercase letters"},
    {"rv128i", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "rv128i: ISA string must begin with rv32 or rv64"},
    {"rv64m", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "rv64m: first ISA extension must be `e', `i' or `g'"},
    {"rv64izicsr", ISA_SPEC_CLASS_20191213, false, true, "rv64i2p1_zicsr2p0", nullptr},
    {"rv64i_zfoo1p2p3", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "rv64i_zfoo1p2p3: invalid prefixed ISA extension `zfoo1p' ends with <number>p"},
    {"rv64i_zfoo2p", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "rv64i_zfoo2p: invalid prefixed ISA extension `zfoo2p' ends with <number>p"},
    {"rv64i_zicsrm", ISA_SPEC_CLASS_20191213, true, false, nullptr,
     "rv64i_zicsrm: unknown prefixed ISA extension `zicsrm'"},
    {"rv64i_zicsrm", ISA_SPEC_CLASS_20191213, false, true, "rv64i2p1",
     "cannot find default versions of the ISA extension `zicsrm'"},
    {"rv32iq", ISA_SPEC_CLASS_2P2, false, false, nullptr, "rv32 does not support the `q' extension"},
    {"rv32iq", ISA_SPEC_CLASS_20191213, false, true, "rv32i2p1_f2p2_d2p2_q2p2_zicsr2p0", nullptr},
    {"rv64i_zicsr", ISA_SPEC_CLASS_2P2, false, true, "rv64i2p0", nullptr},
    {"rv64i2p_m", ISA_SPEC_CLASS_20191213, false, true, "rv64i2p0_m2p0_zicsr2p0_zifencei2p0_zmmul1p0",
     "cannot find default versions of the ISA extension `p'"},
    {"rv64iy", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "rv64iy: unknown standard ISA extension or prefix class `y'"},
    {"rv64i_xfoo", ISA_SPEC_CLASS_20191213, false, true, "rv64i2p1",
     "x ISA extension `xfoo' must be set with the versions"},
    {"rv64i_xfoo2p1", ISA_SPEC_CLASS_20191213, false, true, "rv64i2p1_xfoo2p1", nullptr},
    {"rv64i3p4_m_zba1p0", ISA_SPEC_CLASS_20191213, false, true, "rv64i3p4_m2p0_zmmul1p0_zba1p0",
     nullptr},
    {"rv64ieh", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "rv64e does not support the `h' extension"},
    {"rv32i_zcmp_zcd", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "zcmp' is incompatible with `d/zcd' extension"},
    {"rv64i_zcf", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "rv64 does not support the `zcf' extension"},
    {"rv64if_zfinx", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "`zfinx' is conflict with the `f/d/q/zfh/zfhmin' extension"},
    {"rv64iv_xtheadvector", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "`xtheadvector' is conflict with the `v' extension"},
    {"rv64i_zvl128b", ISA_SPEC_CLASS_20191213, false, false, nullptr,
     "zvl*b extensions need to enable either `v' or `zve' extension"},
    {"rv64iv_zvl256b", ISA_SPEC_CLASS_20191213, false, true, nullptr, nullptr},
    // Written order does not matter; the list is canonical.
    {"rv64i_zbb_zba__c_m", ISA_SPEC_CLASS_20191213, false, true,
     "rv64i2p1_m2p0_c2p0_zmmul1p0_zba1p0_zbb1p0", nullptr},
};

TEST(RiscvIsaParse, Table) {
  for (const parse_case &c : parse_cases) {
    SCOPED_TRACE(c.isa);
    parser p(c.spec, c.check);
    EXPECT_EQ(p.parse(c.isa), c.ok);
    if (c.built) {
      EXPECT_EQ(p.built(), c.built);
    }
    if (c.message) {
      // A fatal assertion, because back() on an empty vector is undefined.
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), c.message);
    } else {
      // The streamed front() is evaluated only when the expectation fails, and then the vector has
      // an element.
      EXPECT_TRUE(messages.empty()) << messages.front();
    }
  }
}

TEST(RiscvIsaParse, EmptyStringFailsSilently) {
  parser p;
  // 7 is no width a parse could produce, so finding it again shows that the failed call left xlen
  // alone.
  p.xlen = 7;
  EXPECT_FALSE(p.parse(""));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(p.xlen, 7);
}

// A null string names no width, so xlen keeps the caller's value. The set is that of `g`, without
// `c`.
TEST(RiscvIsaParse, NullGivesDefaultSetAndKeepsXlen) {
  parser p;
  p.xlen = 32;
  EXPECT_TRUE(p.parse(nullptr));
  EXPECT_EQ(p.xlen, 32);
  EXPECT_EQ(p.names(), "i,g,m,a,f,d,zicsr,zifencei,zmmul,zaamo,zalrsc");
}

TEST(RiscvIsaParse, VersionsAndOrder) {
  parser p;
  ASSERT_TRUE(p.parse("rv64gc"));
  EXPECT_EQ(p.xlen, 64);
  EXPECT_EQ(p.names(), "i,g,m,a,f,d,c,zicsr,zifencei,zmmul,zaamo,zalrsc");
  riscv_isa_entry *g = _vexa_riscv_lookup_subset(&p.list, "g");
  ASSERT_NE(g, nullptr);
  // `g` stays in the list as an entry without a version, marked by -1.
  EXPECT_EQ(g->major_version, -1);
  riscv_isa_entry *a = _vexa_riscv_lookup_subset(&p.list, "a");
  EXPECT_EQ(a->major_version, 2);
  EXPECT_EQ(a->minor_version, 1);
  // Wrapping one side in std::string compares the characters; two char pointers would be compared
  // by address.
  EXPECT_EQ(p.list.tail->name, std::string("zalrsc"));
}

// The parse stops at `y`, but i and m are already in the list, so a caller has to free the list
// after a failure too.
TEST(RiscvIsaParse, PartialListKeptAfterError) {
  parser p;
  EXPECT_FALSE(p.parse("rv64imy"));
  EXPECT_TRUE(p.has("i"));
  EXPECT_TRUE(p.has("m"));
}

// Single letters come first, then z names, s names, zxm names and x names. Among z names the
// second letter ranks in single-letter order, so zmmul precedes zaamo and zaamo precedes zfh;
// names with the same second letter sort alphabetically, as zicsr before zifencei. Each pair is
// tried both ways round, since a one-sided comparison would break sorted insertion.
TEST(RiscvIsaOrder, Compare) {
  struct { const char *a, *b; } firsts[] = {
      {"e", "i"}, {"i", "g"}, {"c", "v"}, {"h", "zicsr"}, {"zicsr", "zmmul"},
      {"zmmul", "zaamo"}, {"zaamo", "zfh"}, {"zba", "zbb"}, {"zicsr", "zifencei"},
      {"zzz", "sstc"}, {"sstc", "svinval"}, {"svinval", "zxmfoo"}, {"zxmfoo", "xcvalu"},
      {"xcvalu", "xtheadba"},
  };
  for (auto &f : firsts) {
    EXPECT_LT(riscv_extension_order_compare(f.a, f.b), 0) << f.a << " " << f.b;
    EXPECT_GT(riscv_extension_order_compare(f.b, f.a), 0) << f.a << " " << f.b;
  }
  EXPECT_EQ(riscv_extension_order_compare("zba", "zba"), 0);
}

// Entries go in out of order, and the list has to sort them itself as i, m, zba.
TEST(RiscvIsaList, PositionInsertCopyFree) {
  riscv_isa_subsets list{};
  riscv_insert_subset(&list, "m", 2, 0);
  riscv_insert_subset(&list, "i", 2, 1);
  riscv_insert_subset(&list, "zba", 1, 0);
  riscv_insert_subset(&list, "m", 9, 9);  // present: unchanged
  riscv_isa_entry *at;
  // On a hit the out parameter is the entry found. On a miss it is the entry to insert after: null
  // for `e`, which belongs at the head, and the tail for `xfoo`.
  EXPECT_TRUE(riscv_subset_position(&list, "m", &at));
  EXPECT_EQ(at->major_version, 2);
  EXPECT_FALSE(riscv_subset_position(&list, "e", &at));
  EXPECT_EQ(at, nullptr);
  EXPECT_FALSE(riscv_subset_position(&list, "xfoo", &at));
  EXPECT_EQ(at, list.tail);
  list.arch_string = strdup("rv64i");
  riscv_isa_subsets *copy = riscv_copy_subsets(&list);
  char *s = riscv_build_arch_string(64, copy);
  EXPECT_STREQ(s, "rv64i2p1_m2p0_zba1p0");
  EXPECT_STREQ(copy->arch_string, "rv64i");
  EXPECT_STREQ(copy->tail->name, "zba");
  free(s);
  // This empties the list but does not release the list object, so the heap copy needs a free of
  // its own, while the local one needs only this call.
  riscv_free_subset_list(copy);
  free(copy);
  riscv_free_subset_list(&list);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.arch_string, nullptr);
}

TEST(RiscvIsaList, SizesAndDigits) {
  EXPECT_EQ(riscv_decimal_digits(0), 1);
  EXPECT_EQ(riscv_decimal_digits(10), 2);
  // The result fits -1 being counted as the unsigned 32-bit value 4294967295, which has ten
  // digits.
  EXPECT_EQ(riscv_decimal_digits(-1), 10);
  // Linked by hand, last entry first, because `a` needs the address of `b`. The names are
  // literals, so these entries must never go to riscv_free_subset_list.
  riscv_isa_entry b{(char *)"zba", 1, 0, nullptr};
  riscv_isa_entry a{(char *)"i", 2, 1, &b};
  // Each entry adds its name length, the digits of both version numbers and 2 more: 6 + 5 + 7 =
  // 18. That holds `rv64i2p1_zba1p0`, 15 characters, and its terminator.
  EXPECT_EQ(riscv_arch_string_size(&a), 6u + (1 + 1 + 1 + 2) + (3 + 1 + 1 + 2));
}

// An empty `names` is checked and means an empty list, whereas null skips the check.
struct edit_case {
  const char *isa;
  const char *edit;
  bool check;
  bool ok;
  const char *names;    // null: not checked
  const char *message;  // null: none
};

// Items apply from left to right, so `+m,-m,+zbb` ends as i,zbb with no zmmul left behind. A full
// string such as `rv32i` replaces the list instead of adding to it. The trailing comma in `+m,`
// fails without a message and leaves the list empty.
const edit_case edit_cases[] = {
    {"rv64gc", "+zba", false, true, "i,g,m,a,f,d,c,zicsr,zifencei,zmmul,zaamo,zalrsc,zba", nullptr},
    {"rv64gc", "-c", false, true, "i,g,m,a,f,d,zicsr,zifencei,zmmul,zaamo,zalrsc", nullptr},
    {"rv64gc", "+v", false, true,
     "i,g,m,a,f,d,c,v,zicsr,zifencei,zmmul,zaamo,zalrsc,zve32f,zve32x,zve64d,zve64f,zve64x,"
     "zvl128b,zvl32b,zvl64b",
     nullptr},
    {"rv64gc", "+i", false, false, nullptr,
     "cannot + or - base extension `i' in .option arch `+i'"},
    {"rv64gc", "+zfoo", true, false, nullptr, "unknown ISA extension `zfoo' in .option arch `+zfoo'"},
    {"rv64gc", "-zzz", true, false, nullptr, "unknown ISA extension `zzz' in .option arch `-zzz'"},
    {"rv64i", "+zfoo", false, true, "i,zfoo", nullptr},
    {"rv64i", "-zzz", false, true, "i", nullptr},
    {"rv64i", "+zfoo2p", false, false, nullptr,
     "invalid ISA extension ends with <number>p in .option arch `+zfoo2p'"},
    {"rv64i", "+y", false, false, nullptr, "unknown ISA extension `y' in .option arch `+y'"},
    {"rv64i", "+m,-m,+zbb", false, true, "i,zbb", nullptr},
    {"rv64gc", "rv32i", false, true, "i", nullptr},
    {"rv64gc", "+m,", false, false, "", nullptr},
};

TEST(RiscvIsaEdit, Table) {
  for (const edit_case &c : edit_cases) {
    SCOPED_TRACE(std::string(c.isa) + " " + c.edit);
    parser p(ISA_SPEC_CLASS_20191213, c.check);
    // Messages are not cleared between this parse and the edit, so a row that expects none needs a
    // base string that parses silently.
    ASSERT_TRUE(p.parse(c.isa));
    EXPECT_EQ(p.edit(c.edit), c.ok);
    if (c.names) {
      EXPECT_EQ(p.names(), c.names);
    }
    if (c.message) {
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.back(), c.message);
    } else {
      EXPECT_TRUE(messages.empty()) << messages.front();
    }
  }
}

// Lookups search an array kept beside the list; removals, inserts at the
// head, in the middle and after the tail, and copies must keep it in step.
TEST(RiscvIsaEdit, LookupsFollowEveryChange) {
  parser p;
  ASSERT_TRUE(p.parse("rv64gc_zba"));
  EXPECT_TRUE(p.edit("-c,-zba"));
  EXPECT_FALSE(p.has("c"));
  EXPECT_FALSE(p.has("zba"));
  EXPECT_TRUE(p.has("d"));
  // `e` sorts before `i`, which makes this the insert at the head. In the edit below, `c` goes
  // into the middle, `xfoo` after the tail, and `zba` between zalrsc and xfoo.
  riscv_insert_subset(&p.list, "e", 2, 0);
  EXPECT_TRUE(p.edit("+c,+xfoo1p0,+zba"));
  EXPECT_EQ(p.names(), "e,i,g,m,a,f,d,c,zicsr,zifencei,zmmul,zaamo,zalrsc,zba,xfoo");
  riscv_isa_subsets *copy = riscv_copy_subsets(&p.list);
  // The source is freed before the copy is searched, so entries or a lookup array shared between
  // them would show. The parser's destructor frees this list again, which means a freed list must
  // remain a valid empty one.
  riscv_free_subset_list(&p.list);
  EXPECT_FALSE(p.has("c"));
  EXPECT_NE(_vexa_riscv_lookup_subset(copy, "c"), nullptr);
  EXPECT_STREQ(_vexa_riscv_lookup_subset(copy, "xfoo")->name, "xfoo");
  riscv_free_subset_list(copy);
  free(copy);
}

TEST(RiscvIsaEdit, ExistingVersionKeptAndFreshOneBuilt) {
  parser p;
  ASSERT_TRUE(p.parse("rv64i_zicsr"));
  // zicsr is present, so the requested 3.1 is ignored and 2.0 stays. zbb is new and takes the
  // written 1.1 rather than its default 1.0.
  EXPECT_TRUE(p.edit("+zicsr3p1,+zbb1p1"));
  EXPECT_EQ(p.built(), "rv64i2p1_zicsr2p0_zbb1p1");
  p.xlen = 32;
  EXPECT_TRUE(p.edit("rv32e"));
  EXPECT_EQ(p.built(), "rv32e1p9");
}

// Under the 2P2 spec zicsr has no default version, so the implied entry gets -1 and built() would
// not print it.
TEST(RiscvIsaImplied, OldBaseImpliesZicsrZifencei) {
  parser old(ISA_SPEC_CLASS_2P2);
  ASSERT_TRUE(old.parse("rv64i"));
  EXPECT_EQ(old.names(), "i,zicsr,zifencei");
  EXPECT_EQ(_vexa_riscv_lookup_subset(&old.list, "zicsr")->major_version, -1);
  parser now(ISA_SPEC_CLASS_20191213);
  ASSERT_TRUE(now.parse("rv64i"));
  EXPECT_EQ(now.names(), "i");
}

// Any name with something after a leading `x` counts as known, while z and s names must be listed;
// `zxmfoo` gets no such freedom. The default version depends on the spec: `a` is 2.0 here under
// 20190608 but 2.1 under 20191213.
TEST(RiscvIsaTables, KnownPrefixedAndDefaults) {
  EXPECT_TRUE(riscv_known_prefixed_extension("zicsr"));
  EXPECT_TRUE(riscv_known_prefixed_extension("svinval"));
  EXPECT_TRUE(riscv_known_prefixed_extension("xanything"));
  EXPECT_FALSE(riscv_known_prefixed_extension("x"));
  EXPECT_FALSE(riscv_known_prefixed_extension("zxmfoo"));
  EXPECT_FALSE(riscv_known_prefixed_extension("sfoo"));
  EXPECT_FALSE(riscv_known_prefixed_extension("m"));
  EXPECT_EQ(_vexa_riscv_find_default_version("zicsr", ISA_SPEC_CLASS_2P2), nullptr);
  EXPECT_EQ(_vexa_riscv_find_default_version("zihpm", ISA_SPEC_CLASS_2P2)->major_version, 2);
  EXPECT_EQ(_vexa_riscv_find_default_version("a", ISA_SPEC_CLASS_20190608)->minor_version, 0);
  EXPECT_EQ(_vexa_riscv_find_default_version("g", ISA_SPEC_CLASS_20191213), nullptr);
  // Adding or removing an implied-extension rule means updating this count.
  EXPECT_EQ(riscv_implicit_subset_count, 93u);
}

TEST(RiscvIsaTables, ListingPrintsEveryVersionOnce) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  _vexa_riscv_list_extensions_to(f);
  // With open_memstream, buf and len are valid only after a flush or close, so the stream is
  // closed before they are read.
  fclose(f);
  std::string out(buf, len);
  free(buf);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(out.rfind("All available -march extensions for RISC-V:\n\te", 0), 0u);
  // Names are padded to 40 columns: 1 letter and 39 spaces here, 15 letters and 25 spaces for
  // xsfvfnrclipxfqf below.
  std::string i_line = "\n\ti" + std::string(39, ' ') + "2.1, 2.0\n";
  EXPECT_NE(out.find(i_line), std::string::npos);
  // `g` has no version in the default table, so it gets no line.
  EXPECT_EQ(out.find("\n\tg"), std::string::npos);
  EXPECT_NE(out.find("\n\txsfvfnrclipxfqf" + std::string(25, ' ') + "1.0\n"), std::string::npos);
}

}  // namespace
