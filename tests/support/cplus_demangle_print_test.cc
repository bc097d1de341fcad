// Printer of the C++ demangler on trees built by hand: buffer hand-outs,
// separators, Java texts, lambdas, guards and failures.
#include "support/cplus_demangle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Keeps each hand-out as its own string, so a test can check where the printer cut the text as
// well as what the joined text says.
struct Output {
  std::vector<std::string> pieces;
  // A static member fits the plain function pointer the printer takes. The opaque argument must be
  // the address of an Output. The bytes are copied, so the pieces stay valid after the callback
  // returns.
  static void add(const char *text, size_t length, void *opaque) {
    static_cast<Output *>(opaque)->pieces.emplace_back(text, length);
  }
  std::string joined() const {
    std::string all;
    for (const std::string &p : pieces) all += p;
    return all;
  }
};

// Prints a tree, returning the text or "(failed)".
std::string print(demangle_node *root, uint32_t options = 3) {
  Output out;
  int ok = demangle_print_to_callback(options, root, Output::add, &out);
  // This holds for failing trees too, even a null root: the printer must call the output function
  // at least once before it reports failure.
  EXPECT_GE(out.pieces.size(), 1u) << "the output function is always called";
  // Text handed out before a failure is dropped, so a failed print compares equal to one fixed
  // string.
  return ok ? out.joined() : "(failed)";
}

// The length passed excludes the terminator, so "cxx11" gives 5. EXPECT is used because gtest's
// ASSERT macros need a function that returns void.
demangle_node name(const char *text) {
  demangle_node n{};
  EXPECT_EQ(demangle_node_set_name(&n, text, static_cast<int>(std::char_traits<char>::length(text))), 1);
  return n;
}

// A type name that the setter does not accept is recorded as a test failure, but the zeroed node
// is still returned and the test goes on.
demangle_node builtin(const char *type_name) {
  demangle_node n{};
  EXPECT_EQ(demangle_node_set_builtin_type(&n, type_name), 1);
  return n;
}

// Writes kind and children directly with no checks, which lets tests build malformed trees, such
// as a BINARY node whose right child is not an operand pair. Only the child pointers are stored,
// so the child nodes must outlive the print; the tests hold them in named locals.
demangle_node make(demangle_node_kind kind, demangle_node *left, demangle_node *right) {
  demangle_node n{};
  n.kind = kind;
  n.u.children.left = left;
  n.u.children.right = right;
  return n;
}

TEST(CplusDemanglePrint, PiecesAreAtMost255Characters) {
  std::string text(300, 'x');
  demangle_node n{};
  ASSERT_EQ(demangle_node_set_name(&n, text.data(), 300), 1);
  Output out;
  ASSERT_EQ(demangle_print_to_callback(3, &n, Output::add, &out), 1);
  // The count is asserted first because the next lines index both pieces. 300 characters split
  // into 255 and the remaining 45.
  ASSERT_EQ(out.pieces.size(), 2u);
  EXPECT_EQ(out.pieces[0].size(), 255u);
  EXPECT_EQ(out.pieces[1].size(), 45u);
}

TEST(CplusDemanglePrint, ListSeparatorIsNotSplitAcrossPieces) {
  // With 254 characters buffered, ", " would straddle the hand-out at 255.
  std::string text(254, 'y');
  demangle_node first{}, second = name("z");
  ASSERT_EQ(demangle_node_set_name(&first, text.data(), 254), 1);
  demangle_node rest = make(DEMANGLE_NODE_ARG_LIST, &second, nullptr);
  demangle_node list = make(DEMANGLE_NODE_ARG_LIST, &first, &rest);
  Output out;
  ASSERT_EQ(demangle_print_to_callback(3, &list, Output::add, &out), 1);
  ASSERT_EQ(out.pieces.size(), 2u);
  // The first piece stops at 254 characters, one short of the maximum, and the whole separator
  // opens the second. A separator that was already half handed out could not be taken back when
  // the rest of the list prints nothing.
  EXPECT_EQ(out.pieces[0], text);
  EXPECT_EQ(out.pieces[1], ", z");
}

TEST(CplusDemanglePrint, EmptyRestTakesTheSeparatorBack) {
  demangle_node i = builtin("int");
  // A list node with neither child prints as nothing. It sits in the rest of the argument list, so
  // the printer has already added ", " after "int" when it finds there is no more text; without
  // the removal the result would be "f<int, >".
  demangle_node empty_pack = make(DEMANGLE_NODE_TEMPLATE_ARG_LIST, nullptr, nullptr);
  demangle_node rest = make(DEMANGLE_NODE_TEMPLATE_ARG_LIST, &empty_pack, nullptr);
  demangle_node args = make(DEMANGLE_NODE_TEMPLATE_ARG_LIST, &i, &rest);
  demangle_node f = name("f");
  demangle_node tmpl = make(DEMANGLE_NODE_TEMPLATE, &f, &args);
  EXPECT_EQ(print(&tmpl), "f<int>");
}

TEST(CplusDemanglePrint, TemplatesAndJava) {
  demangle_node i = builtin("int");
  demangle_node args = make(DEMANGLE_NODE_TEMPLATE_ARG_LIST, &i, nullptr);
  demangle_node b = name("B");
  demangle_node inner = make(DEMANGLE_NODE_TEMPLATE, &b, &args);
  demangle_node outer_args = make(DEMANGLE_NODE_TEMPLATE_ARG_LIST, &inner, nullptr);
  demangle_node a = name("A");
  demangle_node outer = make(DEMANGLE_NODE_TEMPLATE, &a, &outer_args);
  // A space keeps two closing brackets from joining into a ">>" token. The operator name below
  // gets one for the same reason, before its opening bracket.
  EXPECT_EQ(print(&outer), "A<B<int> >");

  demangle_node lt{};
  ASSERT_EQ(demangle_node_set_operator(&lt, "<", 2), 1);
  demangle_node op_template = make(DEMANGLE_NODE_TEMPLATE, &lt, &args);
  EXPECT_EQ(print(&op_template), "operator< <int>");

  demangle_node jarray = name("JArray");
  demangle_node array = make(DEMANGLE_NODE_TEMPLATE, &jarray, &args);
  // In the Java form a JArray template prints as its argument followed by "[]"; without that
  // option it is an ordinary template name.
  EXPECT_EQ(print(&array, DEMANGLE_OPT_JAVA), "int[]");
  EXPECT_EQ(print(&array, 0), "JArray<int>");

  demangle_node escaped = name("x__U41_y__U3a_z__U100_");
  // An escape holds a hexadecimal character code: 41 is "A" and 3a is ":". The value 100 is 256,
  // which does not fit in one byte, and that escape stays as written.
  EXPECT_EQ(print(&escaped, DEMANGLE_OPT_JAVA), "xAy:z__U100_");
  EXPECT_EQ(print(&escaped, 0), "x__U41_y__U3a_z__U100_");

  demangle_node java = name("java");
  demangle_node lang = name("lang");
  demangle_node scope = make(DEMANGLE_NODE_QUALIFIED_NAME, &java, &lang);
  EXPECT_EQ(print(&scope, DEMANGLE_OPT_JAVA), "java.lang");
  demangle_node pointer = make(DEMANGLE_NODE_POINTER, &scope, nullptr);
  // The Java form joins scopes with a dot and prints no star for a pointer, so pointer and pointee
  // give the same text.
  EXPECT_EQ(print(&pointer, DEMANGLE_OPT_JAVA), "java.lang");
  EXPECT_EQ(print(&pointer, 0), "java::lang*");
}

TEST(CplusDemanglePrint, SmallNodes) {
  demangle_node parm0{}, parm1{};
  parm0.kind = parm1.kind = DEMANGLE_NODE_FUNCTION_PARAM;
  parm1.u.number = 1;
  // Parameter 0 is the object itself; the value-initialised node already holds that number. Higher
  // numbers are printed unchanged, so 1 gives "#1".
  EXPECT_EQ(print(&parm0), "this");
  EXPECT_EQ(print(&parm1), "{parm#1}");

  demangle_node number{};
  number.kind = DEMANGLE_NODE_NUMBER;
  number.u.number = -7;
  EXPECT_EQ(print(&number), "-7");
  demangle_node character{};
  character.kind = DEMANGLE_NODE_CHARACTER;
  character.u.character = '/';
  EXPECT_EQ(print(&character), "/");
  demangle_node unnamed{};
  unnamed.kind = DEMANGLE_NODE_UNNAMED_TYPE;
  unnamed.u.unnamed_type.number = 2;
  // Unnamed types are stored counting from zero and printed counting from one, so 2 becomes "#3".
  EXPECT_EQ(print(&unnamed), "{unnamed type#3}");

  demangle_node x = name("x"), tag = name("cxx11"), suffix = name(".cold");
  demangle_node tagged = make(DEMANGLE_NODE_ABI_TAGGED, &x, &tag);
  EXPECT_EQ(print(&tagged), "x[abi:cxx11]");
  demangle_node clone = make(DEMANGLE_NODE_CLONE, &tagged, &suffix);
  EXPECT_EQ(print(&clone), "x[abi:cxx11] [clone .cold]");
  // The null left child means there is no parent module, so only the right child is printed. The
  // tag node is reused here, which works because nodes only point downwards.
  demangle_node module = make(DEMANGLE_NODE_MODULE_NAME, nullptr, &tag);
  demangle_node entity = make(DEMANGLE_NODE_MODULE_ENTITY, &x, &module);
  EXPECT_EQ(print(&entity), "x@cxx11");
}

TEST(CplusDemanglePrint, Lambdas) {
  demangle_node i = builtin("int");
  demangle_node params = make(DEMANGLE_NODE_ARG_LIST, &i, nullptr);
  demangle_node lambda{};
  lambda.kind = DEMANGLE_NODE_LAMBDA;
  lambda.u.lambda.params = &params;
  lambda.u.lambda.number = 0;
  EXPECT_EQ(print(&lambda), "{lambda(int)#1}");

  // A generic lambda: <typename $T0>($T0).
  demangle_node decl = make(DEMANGLE_NODE_TYPE_PARM_DECL, nullptr, nullptr);
  demangle_node t0{};
  t0.kind = DEMANGLE_NODE_TEMPLATE_PARAM;
  demangle_node generic_params = make(DEMANGLE_NODE_ARG_LIST, &t0, nullptr);
  // The head pairs the template parameter declaration on the left with the ordinary parameter list
  // on the right. The declaration gives parameter 0 the name "$T0", and the list then refers to it
  // by that name.
  demangle_node head = make(DEMANGLE_NODE_TEMPLATE_HEAD, &decl, &generic_params);
  demangle_node generic{};
  generic.kind = DEMANGLE_NODE_LAMBDA;
  generic.u.lambda.params = &head;
  generic.u.lambda.number = 0;
  EXPECT_EQ(print(&generic), "{lambda<typename $T0>($T0)#1}");

  // Without a head a template parameter is an auto parameter.
  demangle_node auto_lambda{};
  auto_lambda.kind = DEMANGLE_NODE_LAMBDA;
  auto_lambda.u.lambda.params = &generic_params;
  auto_lambda.u.lambda.number = 4;
  // The same parameter list is used without its head, so index 0 prints as "auto:1". The lambda
  // number is also zero-based: 4 gives "#5".
  EXPECT_EQ(print(&auto_lambda), "{lambda(auto:1)#5}");
}

TEST(CplusDemanglePrint, Literals) {
  struct LiteralCase {
    const char *type;
    const char *value;
    bool negative;
    const char *expected;
  } cases[] = {
      {"int", "5", false, "5"},          {"int", "5", true, "-5"},
      {"unsigned int", "5", false, "5u"}, {"long", "5", false, "5l"},
      {"unsigned long", "5", false, "5ul"}, {"long long", "5", true, "-5ll"},
      {"unsigned long long", "5", false, "5ull"}, {"bool", "1", false, "true"},
      {"bool", "0", false, "false"},     {"bool", "1", true, "(bool)-1"},
      {"double", "4000", false, "(double)[4000]"}, {"char", "65", false, "(char)65"},
  };
  for (const LiteralCase &c : cases) {
    demangle_node type = builtin(c.type);
    demangle_node value = name(c.value);
    // The sign lives in the node kind, not in the value text, so "5" prints as "-5" under the
    // negative kind. The words true and false are used only for a plain 1 or 0; a negative bool
    // falls back to the cast form "(bool)-1".
    demangle_node literal = make(c.negative ? DEMANGLE_NODE_NEGATIVE_LITERAL : DEMANGLE_NODE_LITERAL, &type, &value);
    EXPECT_EQ(print(&literal), c.expected) << c.type << " " << c.value;
  }
}

TEST(CplusDemanglePrint, GreaterThanIsParenthesised) {
  demangle_node gt{};
  ASSERT_EQ(demangle_node_set_operator(&gt, ">", 2), 1);
  demangle_node p1{}, p2{};
  p1.kind = p2.kind = DEMANGLE_NODE_FUNCTION_PARAM;
  p1.u.number = 1;
  p2.u.number = 2;
  demangle_node operands = make(DEMANGLE_NODE_BINARY_OPERANDS, &p1, &p2);
  demangle_node binary = make(DEMANGLE_NODE_BINARY, &gt, &operands);
  // The outer parentheses keep ">" from being read as the end of a template argument list. "<" has
  // no such problem and gets none.
  EXPECT_EQ(print(&binary), "({parm#1}>{parm#2})");
  demangle_node lt{};
  ASSERT_EQ(demangle_node_set_operator(&lt, "<", 2), 1);
  demangle_node less = make(DEMANGLE_NODE_BINARY, &lt, &operands);
  EXPECT_EQ(print(&less), "{parm#1}<{parm#2}");
  // Operands of the wrong kind fail.
  demangle_node wrong = make(DEMANGLE_NODE_BINARY, &gt, &p1);
  EXPECT_EQ(print(&wrong), "(failed)");
}

TEST(CplusDemanglePrint, KindsThatFail) {
  demangle_node x = name("x");
  demangle_node reserved{};
  reserved.kind = DEMANGLE_NODE_RESERVED;
  EXPECT_EQ(print(&reserved), "(failed)");
  demangle_node default_arg{};
  default_arg.kind = DEMANGLE_NODE_DEFAULT_ARG;
  // The entity is set, yet the node still fails when printed alone. The same node succeeds below
  // as the right child of a local name, where its zero-based number gives "#1".
  default_arg.u.default_arg.entity = &x;
  EXPECT_EQ(print(&default_arg), "(failed)");
  demangle_node out_of_range{};
  out_of_range.kind = static_cast<demangle_node_kind>(96);
  EXPECT_EQ(print(&out_of_range), "(failed)");
  demangle_node cast = make(DEMANGLE_NODE_CAST, &x, nullptr);
  EXPECT_EQ(print(&cast), "(failed)");
  demangle_node operands = make(DEMANGLE_NODE_BINARY_OPERANDS, &x, &x);
  EXPECT_EQ(print(&operands), "(failed)");
  // Inside a name it poisons the whole print.
  demangle_node scope = make(DEMANGLE_NODE_QUALIFIED_NAME, &x, &reserved);
  EXPECT_EQ(print(&scope), "(failed)");
  // A default-argument scope is printed by the name that holds it.
  demangle_node local = make(DEMANGLE_NODE_LOCAL_NAME, &x, &default_arg);
  EXPECT_EQ(print(&local), "x::{default arg#1}::x");
  EXPECT_EQ(print(nullptr), "(failed)");
  // A template parameter needs an enclosing template.
  demangle_node t0{};
  t0.kind = DEMANGLE_NODE_TEMPLATE_PARAM;
  EXPECT_EQ(print(&t0), "(failed)");
}

TEST(CplusDemanglePrint, CyclesAndDepthAreBounded) {
  demangle_node cycle{};
  cycle.kind = DEMANGLE_NODE_POINTER;
  // The node is its own child, so unbounded recursion would never end; the printer has to stop and
  // report failure.
  cycle.u.children.left = &cycle;
  EXPECT_EQ(print(&cycle), "(failed)");

  // 1000 nested pointers print; 1100 exceed the printing depth.
  std::vector<demangle_node> chain(1100);
  demangle_node i = builtin("int");
  for (size_t k = 0; k < chain.size(); ++k)
    ASSERT_EQ(demangle_node_set(&chain[k], DEMANGLE_NODE_POINTER, k == 0 ? &i : &chain[k - 1], nullptr), 1);
  // Index 0 already holds one pointer to int, so index 999 stands for 1000 stars.
  EXPECT_EQ(print(&chain[999]), "int" + std::string(1000, '*'));
  EXPECT_EQ(print(&chain[1099]), "(failed)");
}

TEST(CplusDemanglePrint, ReferenceCollapsing) {
  // T& and T&& with T bound to int& or int&&, through a function template.
  struct CollapseCase {
    // The letter inside I...E binds T and the one before T_ adds the second reference, R for & and
    // O for &&. The result is && only when both are &&, or when T is not a reference.
    const char *mangled;
    const char *expected;
  } cases[] = {
      {"_Z1fIRiEvRT_", "void f<int&>(int&)"},
      {"_Z1fIRiEvOT_", "void f<int&>(int&)"},
      {"_Z1fIOiEvRT_", "void f<int&&>(int&)"},
      {"_Z1fIOiEvOT_", "void f<int&&>(int&&)"},
      {"_Z1fIiEvOT_", "void f<int>(int&&)"},
  };
  for (const CollapseCase &c : cases) {
    // These cases parse real mangled names instead of hand-built trees. The caller frees the
    // result; a null result fails the comparison, and freeing null does nothing.
    char *text = demangle_cxx(c.mangled, 3);
    EXPECT_STREQ(text, c.expected) << c.mangled;
    std::free(text);
  }
}

}  // namespace
