// Parser of the C++ demangler: the trees that productions build, candidate
// numbering, numbers, limits and the node interface.
#include "support/cplus_demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A parser over a text, with arrays sized as the entry points size them.
struct Parse {
  // The parser keeps raw pointers into this string and into both vectors, so a Parse must stay
  // where it was built: a copy's parser would still point at the original's storage.
  std::string text;
  std::vector<demangle_node> nodes;
  std::vector<demangle_node *> substitutions;
  demangle_parser p;

  explicit Parse(std::string input, uint32_t options = 3) : text(std::move(input)) {
    // The parser is told of 2 * length nodes; the extra element is never handed out and keeps the
    // array non-empty for empty input.
    nodes.resize(2 * text.size() + 1);
    substitutions.resize(text.size() + 1);
    // Init receives only a length and derives the capacities from it, so the arrays are attached
    // afterwards and must be at least that large.
    demangle_parser_init(text.c_str(), options, text.size(), &p);
    p.nodes = nodes.data();
    p.substitutions = substitutions.data();
    // Start state for "sr" expressions. Reading the newer form moves it to -1, while the older
    // "srN" form leaves it at 1, as the Expressions test checks.
    p.unresolved_name_state = 1;
  }
  size_t consumed() const { return static_cast<size_t>(p.position - p.input_start); }
  // A production may succeed and leave input behind, so a non-null node alone does not show that
  // the whole text was read.
  bool at_end() const { return p.position == p.input_end; }
};

// Valid only for a non-null node whose kind stores children. Names, numbers and builtin types keep
// other data in the same union, so check the kind before stepping down.
demangle_node *L(demangle_node *n) { return n->u.children.left; }
demangle_node *R(demangle_node *n) { return n->u.children.right; }
// Copies by length, so the name needs no terminator after it.
std::string text_of(const demangle_node *n) { return std::string(n->u.name.text, n->u.name.length); }

std::string print(demangle_node *n, uint32_t options = 3) {
  size_t allocated = 0;
  char *text = demangle_print_components(options, n, 0, &allocated);
  // A failed print becomes visible text, so a comparison reports a mismatch instead of building a
  // string from a null pointer.
  if (text == nullptr) return "(null)";
  std::string result = text;
  std::free(text);
  return result;
}

TEST(CplusDemangleParse, ParserInitSizesArraysFromLength) {
  demangle_parser p;
  // The fill pattern makes any field that init forgets show up as garbage rather than as a lucky
  // zero.
  std::memset(&p, 0x55, sizeof p);
  const char *name = "_Z3fooi";
  demangle_parser_init(name, 7, 7, &p);
  EXPECT_EQ(p.input_start, name);
  EXPECT_EQ(p.input_end, name + 7);
  EXPECT_EQ(p.position, name);
  EXPECT_EQ(p.options, 7u);
  // Two nodes and one candidate slot per input character: length 7 gives 14 and 7.
  EXPECT_EQ(p.nodes_capacity, 14);
  EXPECT_EQ(p.substitutions_capacity, 7);
  EXPECT_EQ(p.nodes_used, 0);
  EXPECT_EQ(p.substitutions_used, 0);
  EXPECT_EQ(p.last_name, nullptr);
  EXPECT_EQ(p.in_expression, 0);
  EXPECT_EQ(p.in_conversion, 0);
  EXPECT_EQ(p.function_type_depth, 0u);
}

TEST(CplusDemangleParse, EncodingWithAndWithoutParameters) {
  Parse bare("_Z3fooi", 0);
  demangle_node *n = demangle_parse_mangled_name(&bare.p, 1);
  ASSERT_NE(n, nullptr);
  // Without the parameter bit the root is the bare name, with no typed-name node around it.
  EXPECT_EQ(n->kind, DEMANGLE_NODE_NAME);
  EXPECT_EQ(text_of(n), "foo");
  EXPECT_FALSE(bare.at_end()) << "the rest is not examined without parameters";

  Parse full("_Z3fooi", 3);
  n = demangle_parse_mangled_name(&full.p, 1);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->kind, DEMANGLE_NODE_TYPED_NAME);
  demangle_node *type = R(n);
  ASSERT_EQ(type->kind, DEMANGLE_NODE_FUNCTION_TYPE);
  // The left child is the return type. The mangling of an ordinary, non-template function does not
  // carry one, so it stays null.
  EXPECT_EQ(L(type), nullptr);
  ASSERT_EQ(R(type)->kind, DEMANGLE_NODE_ARG_LIST);
  EXPECT_EQ(L(R(type))->kind, DEMANGLE_NODE_BUILTIN_TYPE);
  // Builtin nodes point into a shared table, so addresses can be compared. Single-letter types are
  // indexed by distance from 'a': 'i' is entry 8, 'c' is 2 and 'j' is 9.
  EXPECT_EQ(L(R(type))->u.builtin, &demangle_builtin_type_table[8]);
  EXPECT_EQ(R(R(type)), nullptr);

  Parse member("_ZNK3Foo3barEv", 0);
  n = demangle_parse_mangled_name(&member.p, 1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, DEMANGLE_NODE_QUALIFIED_NAME) << "the const of the object parameter is dropped";

  Parse member_full("_ZNK3Foo3barEv", 3);
  n = demangle_parse_mangled_name(&member_full.p, 1);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->kind, DEMANGLE_NODE_TYPED_NAME);
  // The const of the object wraps the name on the left, not the function type on the right; the
  // list is then reached through the typed name and the function type.
  EXPECT_EQ(L(n)->kind, DEMANGLE_NODE_CONST_THIS);
  demangle_node *list = R(R(n));
  ASSERT_EQ(list->kind, DEMANGLE_NODE_ARG_LIST);
  EXPECT_EQ(L(list), nullptr) << "a lone void prints as an empty list";
}

TEST(CplusDemangleParse, CloneSuffixes) {
  Parse p("_Z1fv.constprop.0", 1);
  demangle_node *n = demangle_parse_mangled_name(&p.p, 1);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->kind, DEMANGLE_NODE_CLONE);
  // Both dotted parts end up in one suffix node, leading dot included, and the encoding stays
  // intact on the left.
  EXPECT_EQ(text_of(R(n)), ".constprop.0");
  EXPECT_EQ(L(n)->kind, DEMANGLE_NODE_TYPED_NAME);
  EXPECT_TRUE(p.at_end());
  // A failed encoding stays null even though the suffix is read.
  Parse failed("_Z1f.cold", 1);
  EXPECT_EQ(demangle_parse_mangled_name(&failed.p, 1), nullptr);
}

TEST(CplusDemangleParse, Numbers) {
  struct NumberCase {
    const char *text;
    int32_t value;
    size_t consumed;
  } cases[] = {
      {"123x", 123, 3},
      {"n45", -45, 3},
      {"x", 0, 0},
      {"2147483647", 2147483647, 10},
      {"2147483648", -1, 9},  // the digit that would overflow is left
      {"99999999999", -1, 9},
  };
  // A result of 0 can mean that no digit was there, and -1 that the value overflowed, so the
  // position is checked as well. For 2147483648 the nine digits 214748364 are taken and the final
  // 8 is left, because it would pass 2147483647.
  for (const NumberCase &c : cases) {
    Parse p(c.text);
    EXPECT_EQ(demangle_parse_number(&p.p), c.value) << c.text;
    EXPECT_EQ(p.consumed(), c.consumed) << c.text;
  }
  // A length that overflows fails the source name.
  Parse huge("2147483648abc");
  // The overflow value -1 is not a usable length, so the same check refuses this and the negative
  // length below.
  EXPECT_EQ(demangle_parse_source_name(&huge.p), nullptr);
  Parse negative("n3abc");
  EXPECT_EQ(demangle_parse_source_name(&negative.p), nullptr);
  Parse past_end("5abc");
  // The length says 5 but only three characters remain.
  EXPECT_EQ(demangle_parse_source_name(&past_end.p), nullptr);
}

TEST(CplusDemangleParse, SubstitutionReferences) {
  Parse empty("S_");
  EXPECT_EQ(demangle_parse_substitution(&empty.p, 0), nullptr) << "no candidate added yet";

  Parse p("SA_S_S0_SZ_");
  // Only the addresses of these nodes are compared, so their contents are left unset.
  demangle_node dummies[12];
  for (int i = 0; i < 12; ++i) p.p.substitutions[i] = &dummies[i];
  p.p.substitutions_used = 12;
  // References count in base 36 with the digits 0-9 and A-Z, shifted by one because S_ is
  // candidate 0. S0_ is therefore 1, SA_ is 10 + 1 = 11 and SZ_ is 35 + 1 = 36. The four calls
  // read one after another from the same input.
  EXPECT_EQ(demangle_parse_substitution(&p.p, 0), &dummies[11]);
  EXPECT_EQ(demangle_parse_substitution(&p.p, 0), &dummies[0]);
  EXPECT_EQ(demangle_parse_substitution(&p.p, 0), &dummies[1]);
  EXPECT_EQ(demangle_parse_substitution(&p.p, 0), nullptr) << "candidate 36 is out of range";

  // Lower-case letters are abbreviations, and leave the "_" behind.
  Parse abbreviation("Sa_");
  demangle_node *n = demangle_parse_substitution(&abbreviation.p, 0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, DEMANGLE_NODE_STD_ABBREVIATION);
  EXPECT_EQ(text_of(n), "std::allocator");
  EXPECT_EQ(abbreviation.consumed(), 2u);
  // The printed text is qualified, but the last name is the bare class name, since a constructor
  // or destructor that follows has to repeat just that.
  EXPECT_EQ(text_of(abbreviation.p.last_name), "allocator");

  Parse wraps("SZZZZZZZZZZZZZZ_");
  wraps.p.substitutions_used = 1;
  EXPECT_EQ(demangle_parse_substitution(&wraps.p, 0), nullptr);
  Parse lower("Sx_");
  EXPECT_EQ(demangle_parse_substitution(&lower.p, 0), nullptr);
}

TEST(CplusDemangleParse, AbbreviationTextDependsOnConstructorPrefix) {
  Parse ctor("SsC1", 3);
  // With the prefix flag set and a C or D next, the full spelling is used, because the constructor
  // is named after basic_string and not after the typedef. The same input without the flag keeps
  // the short form.
  EXPECT_EQ(text_of(demangle_parse_substitution(&ctor.p, 1)),
            "std::basic_string<char, std::char_traits<char>, std::allocator<char> >");
  Parse no_flag("SsC1", 3);
  EXPECT_EQ(text_of(demangle_parse_substitution(&no_flag.p, 0)), "std::string");
  Parse verbose("Si", 3 | DEMANGLE_OPT_VERBOSE);
  // The verbose bit selects the long spelling even when the prefix flag is 0.
  EXPECT_EQ(text_of(demangle_parse_substitution(&verbose.p, 0)), "std::basic_istream<char, std::char_traits<char> >");
}

TEST(CplusDemangleParse, ConstructorTakesLastSourceName) {
  Parse p("_ZN5OuterIiE5InnerC1Ev");
  demangle_node *n = demangle_parse_mangled_name(&p.p, 1);
  ASSERT_NE(n, nullptr);
  demangle_node *qualified = L(n);
  ASSERT_EQ(qualified->kind, DEMANGLE_NODE_QUALIFIED_NAME);
  demangle_node *ctor = R(qualified);
  ASSERT_EQ(ctor->kind, DEMANGLE_NODE_CTOR);
  // The kind is the digit after C, and the name is Inner because that was the last source name
  // read before it, not Outer.
  EXPECT_EQ(ctor->u.ctor_dtor.kind, 1);
  EXPECT_EQ(text_of(ctor->u.ctor_dtor.name), "Inner");
  // Template arguments do not change the last name.
  Parse args("3FooIiE");
  ASSERT_NE(demangle_parse_name(&args.p, 0), nullptr);
  EXPECT_EQ(text_of(args.p.last_name), "Foo");
}

TEST(CplusDemangleParse, Types) {
  struct TypeCase {
    const char *text;
    demangle_node_kind kind;
  } cases[] = {
      {"Dn", DEMANGLE_NODE_BUILTIN_TYPE},   {"Da", DEMANGLE_NODE_NAME},
      {"DF16_", DEMANGLE_NODE_EXTENDED_BUILTIN_TYPE}, {"DF32x", DEMANGLE_NODE_EXTENDED_BUILTIN_TYPE},
      {"DF16b", DEMANGLE_NODE_BUILTIN_TYPE}, {"PKc", DEMANGLE_NODE_POINTER},
      {"KFvvE", DEMANGLE_NODE_CONST_THIS},   {"KFvvRE", DEMANGLE_NODE_LVALUE_REF_THIS},
      {"Dv4_i", DEMANGLE_NODE_VECTOR_TYPE},  {"Dv_Li4E_i", DEMANGLE_NODE_VECTOR_TYPE},
      {"DpT_", DEMANGLE_NODE_PACK_EXPANSION}, {"DTLi1EE", DEMANGLE_NODE_DECLTYPE},
      {"M1AFivE", DEMANGLE_NODE_MEMBER_POINTER}, {"A5_i", DEMANGLE_NODE_ARRAY_TYPE},
      {"U3fooi", DEMANGLE_NODE_VENDOR_QUALIFIER}, {"u3foo", DEMANGLE_NODE_VENDOR_TYPE},
  };
  for (const TypeCase &c : cases) {
    Parse p(c.text);
    demangle_node *n = demangle_parse_type(&p.p);
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(n->kind, c.kind) << c.text;
    // Checked for each case so that a type accepted from a mere prefix of the text does not pass.
    EXPECT_TRUE(p.at_end()) << c.text;
  }
  // Some of these break off late: "A5i" lacks the "_" after the bound, and "FvvX" has an X where
  // the closing E belongs. The failure must still reach the caller as null.
  for (const char *bad : {"DF8b", "Tn", "Dz", "k", "A5i", "FvvX"}) {
    Parse p(bad);
    EXPECT_EQ(demangle_parse_type(&p.p), nullptr) << bad;
  }

  Parse dn("Dn");
  EXPECT_EQ(demangle_parse_type(&dn.p)->u.builtin, &demangle_builtin_type_table[33]);
  Parse f16("DF16_");
  demangle_node *n = demangle_parse_type(&f16.p);
  EXPECT_EQ(n->u.extended_builtin.number, 16);
  // The number alone does not tell DF16_ from an x type: the suffix is 0 for the "_" form and the
  // letter 'x' for DF32x.
  EXPECT_EQ(n->u.extended_builtin.suffix, 0);
  Parse f32x("DF32x");
  n = demangle_parse_type(&f32x.p);
  EXPECT_EQ(n->u.extended_builtin.number, 32);
  EXPECT_EQ(n->u.extended_builtin.suffix, 'x');
  Parse bf("DF16b");
  // DF16b has a table entry of its own, so it becomes an ordinary builtin node without number or
  // suffix.
  EXPECT_EQ(demangle_parse_type(&bf.p)->u.builtin, &demangle_builtin_type_table[35]);

  Parse pkc("PKc");
  n = demangle_parse_type(&pkc.p);
  // The tree nests in the order of the mangling: pointer, then const, then char.
  ASSERT_EQ(L(n)->kind, DEMANGLE_NODE_CONST);
  EXPECT_EQ(L(L(n))->u.builtin, &demangle_builtin_type_table[2]);

  // The ref-qualifier ends up outermost, above the const of the object.
  Parse ref("KFvvRE");
  n = demangle_parse_type(&ref.p);
  ASSERT_EQ(L(n)->kind, DEMANGLE_NODE_CONST_THIS);
  EXPECT_EQ(L(L(n))->kind, DEMANGLE_NODE_FUNCTION_TYPE);
}

TEST(CplusDemangleParse, TypeCandidates) {
  // Builtins are not candidates; the pointer, its pointee const and the
  // vendor type are.
  Parse p("iPKcu3foo");
  demangle_parse_type(&p.p);
  // The count accumulates over the three calls on one parser: int adds nothing, PKc adds "char
  // const" and the pointer to it, and the vendor type adds one more.
  EXPECT_EQ(p.p.substitutions_used, 0);
  demangle_parse_type(&p.p);
  EXPECT_EQ(p.p.substitutions_used, 2);
  demangle_parse_type(&p.p);
  EXPECT_EQ(p.p.substitutions_used, 3);
}

TEST(CplusDemangleParse, ParameterLists) {
  Parse v("v");
  demangle_node *list = demangle_parse_parameter_list(&v.p);
  ASSERT_NE(list, nullptr);
  // A lone void gives a list node with both children null. That differs from a null return, which
  // means that no list could be parsed.
  EXPECT_EQ(L(list), nullptr);
  EXPECT_EQ(R(list), nullptr);
  Parse vi("vi");
  list = demangle_parse_parameter_list(&vi.p);
  ASSERT_NE(list, nullptr);
  // Here void is not alone, so it is kept as a real first element with int behind it.
  ASSERT_NE(L(list), nullptr);
  ASSERT_NE(R(list), nullptr);
  EXPECT_EQ(L(R(list))->u.builtin, &demangle_builtin_type_table[8]);
  Parse empty("E");
  EXPECT_EQ(demangle_parse_parameter_list(&empty.p), nullptr);
  Parse stops("iRE");
  list = demangle_parse_parameter_list(&stops.p);
  ASSERT_NE(list, nullptr);
  // An R directly before E qualifies the function and does not start a reference type, so it is
  // left for the function-type code to read.
  EXPECT_EQ(stops.consumed(), 1u) << "stops before a ref-qualifier";
}

TEST(CplusDemangleParse, TemplateArgumentsAndLiterals) {
  // A template function's mangling includes its return type: the first v is that, the second the
  // empty parameter list.
  Parse p("_Z1fILi3EEvv");
  demangle_node *n = demangle_parse_mangled_name(&p.p, 1);
  ASSERT_NE(n, nullptr);
  demangle_node *tmpl = L(n);
  ASSERT_EQ(tmpl->kind, DEMANGLE_NODE_TEMPLATE);
  demangle_node *args = R(tmpl);
  ASSERT_EQ(args->kind, DEMANGLE_NODE_TEMPLATE_ARG_LIST);
  demangle_node *literal = L(args);
  ASSERT_EQ(literal->kind, DEMANGLE_NODE_LITERAL);
  EXPECT_EQ(L(literal)->u.builtin, &demangle_builtin_type_table[8]);
  // The value stays as the digits of the input and is not converted to a number.
  EXPECT_EQ(text_of(R(literal)), "3");

  Parse negative("Lin3E");
  n = demangle_parse_literal(&negative.p);
  ASSERT_NE(n, nullptr);
  // The sign is carried by the node kind alone; the text below is "3", so code that reads only the
  // text loses the minus.
  EXPECT_EQ(n->kind, DEMANGLE_NODE_NEGATIVE_LITERAL);
  EXPECT_EQ(text_of(R(n)), "3");
  Parse empty_value("LiE");
  EXPECT_EQ(demangle_parse_literal(&empty_value.p), nullptr);
  Parse unterminated("Li3");
  EXPECT_EQ(demangle_parse_literal(&unterminated.p), nullptr);
  Parse bad_underscore("L_X");
  EXPECT_EQ(demangle_parse_literal(&bad_underscore.p), nullptr);

  Parse address("XadL_Z3fooEE");
  n = demangle_parse_template_arg(&address.p);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->kind, DEMANGLE_NODE_UNARY);
  EXPECT_EQ(L(n)->kind, DEMANGLE_NODE_OPERATOR);
  EXPECT_STREQ(L(n)->u.op->code, "ad");
  // No parameters follow foo inside the literal, so the operand is a plain name and not a typed
  // name.
  EXPECT_EQ(R(n)->kind, DEMANGLE_NODE_NAME);
  EXPECT_TRUE(address.at_end());

  Parse empty_list("IE");
  n = demangle_parse_template_args(&empty_list.p);
  // An empty list is a real node with null children, unlike an empty parameter list, where the
  // parser returns null.
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, DEMANGLE_NODE_TEMPLATE_ARG_LIST);
  EXPECT_EQ(L(n), nullptr);
  EXPECT_EQ(R(n), nullptr);
}

TEST(CplusDemangleParse, Expressions) {
  Parse postfix("ppfp_");
  demangle_node *n = demangle_parse_expression(&postfix.p);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->kind, DEMANGLE_NODE_UNARY);
  // Prefix and postfix share the operator "pp"; the shape of the operand tells them apart. Postfix
  // wraps it in an operand pair, while the "_" of the prefix form below leaves it bare.
  ASSERT_EQ(R(n)->kind, DEMANGLE_NODE_BINARY_OPERANDS);
  EXPECT_EQ(L(R(n))->kind, DEMANGLE_NODE_FUNCTION_PARAM);
  EXPECT_EQ(L(R(n))->u.number, 1);

  Parse prefix("pp_fp_");
  n = demangle_parse_expression(&prefix.p);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(R(n)->kind, DEMANGLE_NODE_FUNCTION_PARAM);

  // Index 0 is "this", so the first parameter, fp_, is 1 and a number n in the text means n + 2:
  // fp0_ is 2 and fp9_ is 11.
  struct ParamCase {
    const char *text;
    int64_t index;
  } params[] = {{"fpT", 0}, {"fp_", 1}, {"fp0_", 2}, {"fp9_", 11}};
  for (const ParamCase &c : params) {
    Parse p(c.text);
    n = demangle_parse_expression(&p.p);
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(n->u.number, c.index) << c.text;
  }
  // 2147483646 + 2 would be 2147483648, one past the 32-bit maximum, so the reference is refused
  // rather than wrapped.
  Parse too_big("fp2147483646_");
  EXPECT_EQ(demangle_parse_expression(&too_big.p), nullptr);

  Parse newer("sr1A1BE1c");
  n = demangle_parse_expression(&newer.p);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(newer.p.unresolved_name_state, -1);
  EXPECT_EQ(print(n), "A::B::c");
  Parse older("srN1A1BE1c");
  n = demangle_parse_expression(&older.p);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(older.p.unresolved_name_state, 1);
  EXPECT_EQ(print(n), "A::B::c");

  Parse plain_new("nw_iE");
  n = demangle_parse_expression(&plain_new.p);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->kind, DEMANGLE_NODE_TERNARY);
  // A new expression is a ternary chain: the operator, then the placement list, then the type,
  // then the initializer. The list is present but empty because "_" comes at once.
  demangle_node *first = R(n);
  EXPECT_EQ(L(first)->kind, DEMANGLE_NODE_ARG_LIST);
  EXPECT_EQ(L(L(first)), nullptr);
  EXPECT_EQ(R(R(first)), nullptr) << "no initializer";
  Parse paren_new("nw_ipiE");
  n = demangle_parse_expression(&paren_new.p);
  ASSERT_NE(n, nullptr);
  // "pi" directly followed by E is an empty pair of parentheses. It gives an empty list where the
  // plain form above has null, which keeps "new int()" distinct from "new int".
  demangle_node *init = R(R(R(n)));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->kind, DEMANGLE_NODE_ARG_LIST);
  EXPECT_EQ(L(init), nullptr);

  Parse cast("cvi_E");
  n = demangle_parse_expression(&cast.p);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(L(n)->kind, DEMANGLE_NODE_CAST);
  EXPECT_EQ(R(n)->kind, DEMANGLE_NODE_ARG_LIST);
  // The "_" opens a list of operands that E closes at once, so the cast has an empty list and not
  // a missing operand.
  EXPECT_EQ(L(R(n)), nullptr);
  EXPECT_EQ(cast.p.in_expression, 0) << "the flag is put back";
}

TEST(CplusDemangleParse, ConversionTemplateArgumentsOnTrial) {
  // The <int> belongs to the conversion operator, not to T_.
  Parse p("_ZN1AcvT_IiEEv");
  demangle_node *n = demangle_parse_mangled_name(&p.p, 1);
  ASSERT_NE(n, nullptr);
  demangle_node *tmpl = L(n);
  ASSERT_EQ(tmpl->kind, DEMANGLE_NODE_TEMPLATE);
  demangle_node *conversion = R(L(tmpl));
  ASSERT_EQ(conversion->kind, DEMANGLE_NODE_CONVERSION);
  // After T_ the parser first tries <int> as arguments of T_. No second list follows, so it goes
  // back and leaves T_ bare, and <int> goes to the template around the operator.
  EXPECT_EQ(L(conversion)->kind, DEMANGLE_NODE_TEMPLATE_PARAM);
  EXPECT_EQ(print(n), "A::operator int<int>()");
  // With two argument lists the first applies to T_.
  Parse both("_ZN1AcvT_IiEIcEEv");
  n = demangle_parse_mangled_name(&both.p, 1);
  ASSERT_NE(n, nullptr);
  // The path runs from the typed name to the outer template with <char>, the qualified name, the
  // conversion and then its target, T_<int>.
  EXPECT_EQ(L(R(L(L(n))))->kind, DEMANGLE_NODE_TEMPLATE);
}

TEST(CplusDemangleParse, NodeArrayIsNeverOverrun) {
  // Half the nodes a name needs: the parse fails instead of running on.
  const char *name = "_ZN5outer5inner6Widget3getIdEET_S3_";
  Parse full(name);
  ASSERT_NE(demangle_parse_mangled_name(&full.p, 1), nullptr);
  int32_t needed = full.p.nodes_used;
  EXPECT_LE(needed, 2 * static_cast<int32_t>(std::strlen(name)));
  // Each capacity below the real need is tried, so the array runs out at every possible point of
  // the parse. The storage keeps its full size; nodes_used shows whether the lowered limit was
  // respected.
  for (int32_t capacity = 0; capacity < needed; ++capacity) {
    Parse small(name);
    small.p.nodes_capacity = capacity;
    EXPECT_EQ(demangle_parse_mangled_name(&small.p, 1), nullptr) << capacity;
    EXPECT_LE(small.p.nodes_used, capacity);
  }
  Parse no_slots("_Z1fPiS_");
  // The pointer type has to be recorded as a candidate. With no slot for it the whole parse fails,
  // since skipping it would shift the numbering of later references.
  no_slots.p.substitutions_capacity = 0;
  EXPECT_EQ(demangle_parse_mangled_name(&no_slots.p, 1), nullptr);
}

// Builds a function type whose return type is another one, depth levels down, each taking no
// parameters. Depth 2 gives "FFvvEvE".
std::string nested_function_types(int depth) {
  return std::string(depth, 'F') + "v" + [depth] {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "vE";
    return s;
  }();
}

TEST(CplusDemangleParse, FunctionTypeDepthLimit) {
  demangle_node *nodes = nullptr;
  std::string ok = nested_function_types(2049);
  ASSERT_NE(demangle_cxx_components(ok.c_str(), DEMANGLE_OPT_TYPES, &nodes), nullptr);
  std::free(nodes);
  std::string deep = nested_function_types(2050);
  // The old array has been freed, so the pointer is cleared first; otherwise the null check after
  // the failing call would see a stale address.
  nodes = nullptr;
  EXPECT_EQ(demangle_cxx_components(deep.c_str(), DEMANGLE_OPT_TYPES, &nodes), nullptr);
  EXPECT_EQ(nodes, nullptr);
  ASSERT_NE(demangle_cxx_components(deep.c_str(), DEMANGLE_OPT_TYPES | DEMANGLE_OPT_NO_RECURSION_LIMIT, &nodes),
            nullptr);
  std::free(nodes);
}

TEST(CplusDemangleParse, ComponentsInterface) {
  demangle_node *nodes = nullptr;
  demangle_node *root = demangle_cxx_components("_ZN3Foo3barEv", 3, &nodes);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(nodes, nullptr);
  ASSERT_EQ(root->kind, DEMANGLE_NODE_TYPED_NAME);
  demangle_node *name = L(root);
  ASSERT_EQ(name->kind, DEMANGLE_NODE_QUALIFIED_NAME);
  EXPECT_EQ(text_of(L(name)), "Foo");
  EXPECT_EQ(text_of(R(name)), "bar");
  size_t allocated = 0;
  // Any subtree can be printed by itself, and printing leaves the tree usable, as the second print
  // below shows. The size reported is the buffer's, not the text's: the estimate 20 is rounded up
  // to 32, and the 11 bytes of "Foo::bar()" fit in 16.
  char *text = demangle_print_components(3, name, 20, &allocated);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Foo::bar");
  EXPECT_EQ(allocated, 32u);
  std::free(text);
  text = demangle_print_components(3, root, 0, &allocated);
  EXPECT_STREQ(text, "Foo::bar()");
  EXPECT_EQ(allocated, 16u);
  std::free(text);
  std::free(nodes);

  nodes = nullptr;
  // With the parameter bit the whole string has to be consumed, so the trailing XYZ is an error;
  // with options 0 it is not looked at.
  EXPECT_EQ(demangle_cxx_components("_ZN3Foo3barEvXYZ", 1, &nodes), nullptr);
  EXPECT_EQ(nodes, nullptr);
  root = demangle_cxx_components("_ZN3Foo3barEvXYZ", 0, &nodes);
  EXPECT_NE(root, nullptr);
  std::free(nodes);

  // Bare types only with the types bit; no length limit applies.
  nodes = nullptr;
  EXPECT_EQ(demangle_cxx_components("PKc", 3, &nodes), nullptr);
  root = demangle_cxx_components("PKc", 3 | DEMANGLE_OPT_TYPES, &nodes);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(print(root), "char const*");
  std::free(nodes);
  std::string long_name = "_Z2000" + std::string(2000, 'a');
  nodes = nullptr;
  ASSERT_NE(demangle_cxx_components(long_name.c_str(), 0, &nodes), nullptr);
  std::free(nodes);

  // A failed print stores 0.
  demangle_node reserved{};
  reserved.kind = DEMANGLE_NODE_RESERVED;
  // A stale value is stored first so that the 0 written on failure can be seen.
  allocated = 99;
  EXPECT_EQ(demangle_print_components(3, &reserved, 20, &allocated), nullptr);
  EXPECT_EQ(allocated, 0u);
}

TEST(CplusDemangleParse, NodeSetters) {
  demangle_node n{}, child{}, other{};
  ASSERT_EQ(demangle_node_set_name(&child, "x", 1), 1);
  // A pointer has exactly one child, so a second is refused. A function type may lack both, since
  // return type and parameters are optional.
  EXPECT_EQ(demangle_node_set(&n, DEMANGLE_NODE_POINTER, &child, &other), 0);
  EXPECT_EQ(demangle_node_set(&n, DEMANGLE_NODE_POINTER, &child, nullptr), 1);
  EXPECT_EQ(n.kind, DEMANGLE_NODE_POINTER);
  EXPECT_EQ(demangle_node_set(&n, DEMANGLE_NODE_FUNCTION_TYPE, nullptr, nullptr), 1);
  EXPECT_EQ(demangle_node_set(&n, DEMANGLE_NODE_VENDOR_EXPR, &child, &other), 0);
  // Names have a setter of their own, because their data is a text and a length and not two
  // children.
  EXPECT_EQ(demangle_node_set(&n, DEMANGLE_NODE_NAME, nullptr, nullptr), 0);
  EXPECT_EQ(demangle_node_set(&n, DEMANGLE_NODE_TLS_INIT, &child, nullptr), 0);
  EXPECT_EQ(demangle_node_set(nullptr, DEMANGLE_NODE_POINTER, &child, nullptr), 0);
  EXPECT_EQ(n.kind, DEMANGLE_NODE_FUNCTION_TYPE) << "a refused call writes nothing";

  // The marks are made non-zero to show that a setter clears them, so a reused node does not carry
  // over state from earlier printing.
  n.printing_mark = 5;
  n.counting_mark = 7;
  ASSERT_EQ(demangle_node_set_builtin_type(&n, "unsigned int"), 1);
  EXPECT_EQ(n.u.builtin, &demangle_builtin_type_table[9]);
  EXPECT_EQ(n.printing_mark, 0);
  EXPECT_EQ(n.counting_mark, 0);
  EXPECT_EQ(demangle_node_set_builtin_type(&n, "unsigned"), 0) << "a Java name only";
  EXPECT_EQ(demangle_node_set_builtin_type(&n, ""), 0);
  EXPECT_EQ(demangle_node_set_builtin_type(&n, nullptr), 0);

  // Operators that share a spelling are told apart by operand count: "-" with one is "ng", with
  // two "mi", and with three nothing matches.
  ASSERT_EQ(demangle_node_set_operator(&n, "-", 1), 1);
  EXPECT_STREQ(n.u.op->code, "ng");
  ASSERT_EQ(demangle_node_set_operator(&n, "-", 2), 1);
  EXPECT_STREQ(n.u.op->code, "mi");
  // The spelling must match the table exactly, including the trailing space; "sizeof" without it
  // is not found.
  ASSERT_EQ(demangle_node_set_operator(&n, "sizeof ", 1), 1);
  EXPECT_STREQ(n.u.op->code, "st");
  EXPECT_EQ(demangle_node_set_operator(&n, "sizeof", 1), 0);
  EXPECT_EQ(demangle_node_set_operator(&n, "-", 3), 0);

  EXPECT_EQ(demangle_node_set_extended_operator(&n, -1, &child), 0);
  EXPECT_EQ(demangle_node_set_extended_operator(&n, 2, nullptr), 0);
  ASSERT_EQ(demangle_node_set_extended_operator(&n, 2, &child), 1);
  EXPECT_EQ(print(&n), "operator x");

  // Kinds 0 and 6 lie just outside the accepted range, whose top value, 5, is used further down.
  EXPECT_EQ(demangle_node_set_ctor(&n, 0, &child), 0);
  EXPECT_EQ(demangle_node_set_ctor(&n, 6, &child), 0);
  EXPECT_EQ(demangle_node_set_dtor(&n, 1, nullptr), 0);
  ASSERT_EQ(demangle_node_set_dtor(&n, 1, &child), 1);
  EXPECT_EQ(print(&n), "~x");
  ASSERT_EQ(demangle_node_set_ctor(&n, 5, &child), 1);
  EXPECT_EQ(print(&n), "x");
  EXPECT_EQ(demangle_node_set_name(&n, "x", 0), 0);
  EXPECT_EQ(demangle_node_set_name(&n, nullptr, 1), 0);
}

TEST(CplusDemangleParse, CallerNodesMixWithParsedTrees) {
  // The debug readers take a class apart and print pieces of their own.
  demangle_node *nodes = nullptr;
  demangle_node *root = demangle_cxx_components("_ZN3Foo3barEv", 3, &nodes);
  ASSERT_NE(root, nullptr);
  demangle_node type{}, pointer{};
  ASSERT_EQ(demangle_node_set_builtin_type(&type, "int"), 1);
  // The pointer borrows the name subtree of the parsed tree, which leaves out the parameters. It
  // has to be printed before nodes is freed; the two local nodes are on the stack and need no
  // free.
  ASSERT_EQ(demangle_node_set(&pointer, DEMANGLE_NODE_POINTER, L(root), nullptr), 1);
  EXPECT_EQ(print(&pointer), "Foo::bar*");
  std::free(nodes);
}

}  // namespace
