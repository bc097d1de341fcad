// Entry points of the C++ demangler: option words, exact texts, the Java
// form, the constructor/destructor queries and real compiler output.
#include "support/cplus_demangle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Stands for a null result, so the tables can hold failures as plain text and one string
// comparison covers both outcomes.
constexpr const char *kNull = "(null)";

// Turns the C result into a string the test owns. A null result becomes kNull, since building a
// std::string from a null pointer is undefined.
std::string demangle(const char *name, uint32_t options) {
  char *text = demangle_cxx(name, options);
  if (text == nullptr) return kNull;
  // The text must be copied before the buffer is freed; the caller of demangle_cxx owns that
  // buffer.
  std::string result = text;
  std::free(text);
  return result;
}

// Handles null and ownership the same way as demangle, but the Java entry point takes no option
// word.
std::string java(const char *name) {
  char *text = demangle_java(name);
  if (text == nullptr) return kNull;
  std::string result = text;
  std::free(text);
  return result;
}

// One table row: the input, its option word and the exact text wanted, or kNull where demangling
// must fail.
struct Case {
  const char *mangled;
  uint32_t options;
  const char *expected;
};

// Names emitted by clang for templates, lambdas, operators, ABI tags,
// nested and inline namespaces and standard-library types.
const Case kCompilerNames[] = {
    {"_ZN5outer5inner6WidgetC2Ev", 3, "outer::inner::Widget::Widget()"},
    {"_ZN5outer5inner6WidgetD2Ev", 3, "outer::inner::Widget::~Widget()"},
    {"_ZN5outer5inner6WidgetaSERKS1_", 3, "outer::inner::Widget::operator=(outer::inner::Widget const&)"},
    {"_ZNK5outer5inner6WidgeteqERKS1_", 3, "outer::inner::Widget::operator==(outer::inner::Widget const&) const"},
    {"_ZNK5outer5inner6WidgetcvbEv", 3, "outer::inner::Widget::operator bool() const"},
    {"_ZNK5outer5inner6Widget3getIdEET_S3_", 3, "double outer::inner::Widget::get<double>(double) const"},
    {"_ZN5outer5inner6Widget5countE", 3, "outer::inner::Widget::count"},
    {"_ZTVN5outer5inner6WidgetE", 3, "vtable for outer::inner::Widget"},
    {"_ZThn8_N7Derived1gEv", 3, "non-virtual thunk to Derived::g()"},
    {"_ZN7DerivedD0Ev", 3, "Derived::~Derived()"},
    {"_Z11make_stringB5cxx11PKc", 3, "make_string[abi:cxx11](char const*)"},
    {"_ZN2v13useENS_6TaggedB4tag1E", 3, "v1::use(v1::Tagged[abi:tag1])"},
    {"_ZN12_GLOBAL__N_16hiddenEi", 3, "(anonymous namespace)::hidden(int)"},
    {"_Z8variadicIJicdEEvDpT_", 3, "void variadic<int, char, double>(int, char, double)"},
    {"_Z8take_arr3ArrILi4EERA8_iPFilE", 3, "take_arr(Arr<4>, int (&) [8], int (*)(long))"},
    {"_Z3arrIfLi3EEvRAT0__T_", 3, "void arr<float, 3>(float (&) [3])"},
    {"_Z4ptrsPKPiPVcPKvya", 3, "ptrs(int* const*, char volatile*, void const*, unsigned long long, signed char)"},
    {"_Z6memptrM2W2iM4BaseKFvvE", 3, "memptr(int W2::*, void (Base::*)() const)"},
    {"_Z6fnptrsPFvizERKPKc", 3, "fnptrs(void (*)(int, ...), char const* const&)"},
    {"_Z5fnrefRFvvEOSt10unique_ptrIiSt14default_deleteIiEE", 3,
     "fnref(void (&)(), std::unique_ptr<int, std::default_delete<int> >&&)"},
    {"_Z3decIiEDTplfp_Li1EET_", 3, "decltype ({parm#1}+(1)) dec<int>(int)"},
    {"_ZN3BoxIcE3putIfEEvT_c", 3, "void Box<char>::put<float>(float, char)"},
    {"_Z5flags4FlagILb1EES_ILb0EE", 3, "flags(Flag<true>, Flag<false>)"},
    {"_Z6nested1AIS_IiEE", 3, "nested(A<A<int> >)"},
    {"_ZltIiEb1AIT_ES2_", 3, "bool operator< <int>(A<int>, A<int>)"},
    {"_ZNK1SIcEcvT_IiEEv", 3, "S<char>::operator int<int>() const"},
    {"_ZNK2ns1PclEi", 3, "ns::P::operator()(int) const"},
    {"_ZN2ns1PixEi", 3, "ns::P::operator[](int)"},
    {"_ZN2ns1PptEv", 3, "ns::P::operator->()"},
    {"_ZN2ns1PdlEPv", 3, "ns::P::operator delete(void*)"},
    {"_ZZ11with_lambdaiENKUliE_clEi", 3, "with_lambda(int)::{lambda(int)#1}::operator()(int) const"},
    {"_ZZ11with_lambdaiENKUlT_E_clIiEEDaS_", 3,
     "auto with_lambda(int)::{lambda(auto:1)#1}::operator()<int>(int) const"},
    {"_ZNSt16allocator_traitsISaIcEE8allocateERS0_m", 3,
     "std::allocator_traits<std::allocator<char> >::allocate(std::allocator<char>&, unsigned long)"},
    {"_ZNSt19__ptr_traits_ptr_toIPKcS0_Lb0EE10pointer_toERS0_", 3,
     "std::__ptr_traits_ptr_to<char const*, char const, false>::pointer_to(char const&)"},
    {"_ZSt10__distanceIPKcENSt15iterator_traitsIT_E15difference_typeES3_S3_St26random_access_iterator_tag", 3,
     "std::iterator_traits<char const*>::difference_type std::__distance<char const*>(char const*, char const*, "
     "std::random_access_iterator_tag)"},
    {"_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEC2IS3_EEPKcRKS3_", 3,
     "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string<std::allocator<"
     "char> >(char const*, std::allocator<char> const&)"},
    {"_Z11take_vectorRSt6vectorIiSaIiEERKSt3mapINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEiSt4lessIS9_"
     "ESaISt4pairIKS9_iEEE",
     3,
     "take_vector(std::vector<int, std::allocator<int> >&, std::map<std::__cxx11::basic_string<char, "
     "std::char_traits<char>, std::allocator<char> >, int, std::less<std::__cxx11::basic_string<char, "
     "std::char_traits<char>, std::allocator<char> > >, std::allocator<std::pair<std::__cxx11::basic_string<char, "
     "std::char_traits<char>, std::allocator<char> > const, int> > > const&)"},
    {"_ZZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE12_M_constructIPKcEEvT_S8_St20forward_iterator_"
     "tagEN6_GuardC2EPS4_",
     3,
     "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >::_M_construct<char "
     "const*>(char const*, char const*, std::forward_iterator_tag)::_Guard::_Guard(std::__cxx11::basic_string<"
     "char, std::char_traits<char>, std::allocator<char> >*)"},
};

// Many rows depend on back references. In "_ZN5outer5inner6WidgetaSERKS1_", S_ is outer, S0_ is
// outer::inner and S1_ is outer::inner::Widget, so RKS1_ prints as "outer::inner::Widget const&".
// Template parameters work in a similar way: in "_Z3decIiEDTplfp_Li1EET_", T_ is the first
// argument, int, while fp_ stays "{parm#1}" because it names a function parameter and not a type.
TEST(CplusDemangle, CompilerNames) {
  // Each row here uses option word 3, so the mangled name alone identifies a failing row;
  // OptionWords also prints the options because its names repeat with different words.
  for (const Case &c : kCompilerNames) EXPECT_EQ(demangle(c.mangled, c.options), c.expected) << c.mangled;
}

// How each option bit changes the text of one name.
const Case kOptionWords[] = {
    {"_Z3fooi", 3, "foo(int)"},
    {"_Z3fooi", 0, "foo"},
    {"_Z3fooiX", 1, kNull},
    {"_Z3fooiX", 0, "foo"},
    {"_ZNK3Foo3barEv", 0, "Foo::bar"},
    {"_ZNK3Foo3barEv", 3, "Foo::bar() const"},
    {"_ZNKR3Foo3barEv", 3, "Foo::bar() const &"},
    {"_Z1fv.constprop.0", 1, "f() [clone .constprop.0]"},
    {"_Z1fv.isra.0.123", 1, "f() [clone .isra.0.123]"},
    {"_Z1fv.constprop.0", 0, "f"},
    {"_Z1fv.cold.1.part.2", 1, "f() [clone .cold.1] [clone .part.2]"},
    {"PKc", DEMANGLE_OPT_TYPES, "char const*"},
    {"PKc", 0, kNull},
    {"FivE", DEMANGLE_OPT_TYPES, "int ()"},
    {"_Z1fIiEvv", 0x21, "f<int>()void"},
    {"_Z1fIiEvv", 0x41, "f<int>()"},
    {"_Z1fIiEvv", 3, "void f<int>()"},
    {"_Z1fSs", 3, "f(std::string)"},
    {"_Z1fSs", 3 | DEMANGLE_OPT_VERBOSE, "f(std::basic_string<char, std::char_traits<char>, std::allocator<char> >)"},
    {"_Z1fSo", 3 | DEMANGLE_OPT_VERBOSE, "f(std::basic_ostream<char, std::char_traits<char> >)"},
    {"_ZNSsC1Ev", 3, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
    {"_ZNSdD0Ev", 3, "std::basic_iostream<char, std::char_traits<char> >::~basic_iostream()"},
    {"_Z1fPFivE", 3, "f(int (*)())"},
    {"_Z1fRA3_Kc", 3, "f(char const (&) [3])"},
    {"_Z1fM1AFivE", 3, "f(int (A::*)())"},
    {"_Z1fM1AKFivE", 3, "f(int (A::*)() const)"},
    {"_Z1fIiEPFivEv", 3, "int (*f<int>())()"},
    {"foo", 3, kNull},
    {"", 3, kNull},
};

// With option word 0, "_Z3fooiX" gives "foo" although text is left over after the name. With bit 1
// set, the whole input must be consumed and the stray X makes it fail. Clone suffixes also need
// that bit: ".cold.1.part.2" gives two clone notes, while ".isra.0.123" stays one because its
// extra part is a number.
TEST(CplusDemangle, OptionWords) {
  // For "_Z1fIiEvv" the word 3 puts the return type in front, 0x21 puts it after the parameters
  // and 0x41 leaves it out. "Ss" prints as std::string unless the verbose bit is set, but before a
  // constructor or destructor it is written out in full even without that bit, because the member
  // repeats the class name basic_string.
  for (const Case &c : kOptionWords)
    EXPECT_EQ(demangle(c.mangled, c.options), c.expected) << c.mangled << " options " << c.options;
}

// A construction vtable is encoded with the outer class first, then an offset, then the base, and
// is printed the other way round: "_ZTC1B8_1A" is "A-in-B". A negative offset there makes the name
// fail. Thunk offsets, by contrast, may be negative, and they are read but not printed.
const Case kSpecialNames[] = {
    {"_ZTV1A", 3, "vtable for A"},
    {"_ZTT1A", 3, "VTT for A"},
    {"_ZTI1A", 3, "typeinfo for A"},
    {"_ZTS1A", 3, "typeinfo name for A"},
    {"_ZTF1A", 3, "typeinfo fn for A"},
    {"_ZTJ1A", 3, "java Class for A"},
    {"_ZTC1B8_1A", 3, "construction vtable for A-in-B"},
    {"_ZTCN1BE8_1A", 3, "construction vtable for A-in-B"},
    {"_ZTC1Bn8_1A", 3, kNull},
    {"_ZTH1x", 3, "TLS init function for x"},
    {"_ZTW1x", 3, "TLS wrapper function for x"},
    {"_ZThn8_N1B1fEv", 3, "non-virtual thunk to B::f()"},
    {"_ZTv0_n24_N1B1fEv", 3, "virtual thunk to B::f()"},
    {"_ZTch0_v0_n16_N1B1fEv", 3, "covariant return thunk to B::f()"},
    {"_ZGVZ1fvE1x", 3, "guard variable for f()::x"},
    {"_ZGR1x0", 3, "reference temporary #0 for x"},
    {"_ZGAN1A1fEv", 3, "hidden alias for A::f()"},
    {"_ZGTt1fv", 3, "transaction clone for f()"},
    {"_ZGTn1fv", 3, "non-transaction clone for f()"},
    {"_ZTAXtl1AEE", 3, "template parameter object for A{}"},
    {"_ZGr5_a$Sb", 3, "java resource a/b"},
    {"_ZGr4_a$Sb", 3, kNull},
    {"_ZGr3_$x", 3, kNull},
    {"_ZGIW3foo", 3, "initializer for module foo"},
    {"_ZGIW3fooWP3bar", 3, "initializer for module foo:bar"},
    {"_ZGX1A", 3, kNull},
    {"_GLOBAL__I_main", 3, "global constructors keyed to main"},
    {"_GLOBAL__D__Z3foov", 3, "global destructors keyed to foo()"},
    {"_GLOBAL_$I_x", 3, "global constructors keyed to x"},
    {"_GLOBAL_$I$x", 3, kNull},
    {"_GLOBAL__I_", 3, kNull},
    {"_GLOBAL__X_main", 3, kNull},
};

// The length in a Java resource counts the underscore: "5_a$Sb" covers "_a$Sb", and "$S" turns
// into a slash, giving "a/b". With length 4 the final b is left over and the name fails. In the
// global constructor and destructor forms, a key that starts with "_Z" is itself demangled, so
// "_GLOBAL__D__Z3foov" ends in "foo()", while an empty key fails.
TEST(CplusDemangle, SpecialNames) {
  for (const Case &c : kSpecialNames) EXPECT_EQ(demangle(c.mangled, c.options), c.expected) << c.mangled;
}

// Names, operators and expressions as text, one production each.
const Case kGrammar[] = {
    {"_Zli2_xPKc", 3, "operator\"\" _x(char const*)"},
    {"_ZN1AcviEv", 3, "A::operator int()"},
    {"_ZN1AngEv", 3, "A::operator-()"},
    {"_ZN1AmiERKS_", 3, "A::operator-(A const&)"},
    {"_ZN1AnwEm", 3, "A::operator new(unsigned long)"},
    {"_ZN1AawEv", 3, "A::operator co_await()"},
    {"_ZN1Av33fooEv", 3, "A::operator foo()"},
    {"_ZN1AssERKS_", 3, "A::operator<=>(A const&)"},
    {"_Z1fDn", 3, "f(decltype(nullptr))"},
    {"_Z1fDF16_", 3, "f(_Float16)"},
    {"_Z1fDF32x", 3, "f(_Float32x)"},
    {"_Z1fDF16b", 3, "f(std::bfloat16_t)"},
    {"_Z1fDF8b", 3, kNull},
    {"_Z1fDaDc", 3, "f(auto, decltype(auto))"},
    {"_Z1fDuDsDi", 3, "f(char8_t, char16_t, char32_t)"},
    {"_Z1fCdGf", 3, "f(double _Complex, float _Imaginary)"},
    {"_Z1fu3foo", 3, "f(foo)"},
    {"_Z1fU3fooi", 3, "f(int foo)"},
    {"_Z1fDv4_f", 3, "f(float __vector(4))"},
    {"_Z1fPrVKi", 3, "f(int const volatile restrict*)"},
    {"_Z1fPFvvEDxE", 3, kNull},
    {"_Z1fPDxFvvE", 3, "f(void (*)() transaction_safe)"},
    {"_Z1fPDoFvvE", 3, "f(void (*)() noexcept)"},
    {"_Z1fPDOLb1EEFvvE", 3, "f(void (*)() noexcept(true))"},
    {"_Z1fPDwiEFvvE", 3, "f(void (*)() throw(int))"},
    {"_Z1fA_i", 3, "f(int [])"},
    {"_Z1fPA3_A4_i", 3, "f(int (*) [3][4])"},
    {"_ZN1AIiEC1Ev", 3, "A<int>::A()"},
    {"_ZN1AD3Ev", 3, kNull},
    {"_ZN1BCI11AEi", 3, "B::A(int)"},
    {"_ZNH1A1fEi", 3, "A::f(this int)"},
    {"_ZNSt1AC1Ev", 3, "std::A::A()"},
    {"_ZSt1fv", 3, "std::f()"},
    {"_ZStS_", 3, kNull},
    {"_Z1f1AStS_", 3, kNull},
    {"_ZN1AF1fEv", 3, "A::f[friend]()"},
    {"_ZDC1a1bE", 3, "[a, b]"},
    {"_ZW3mod1fv", 3, "f@mod()"},
    {"_ZN1AUt_3fooEv", 3, "A::{unnamed type#1}::foo()"},
    {"_ZZ1fvEs", 3, "f()::string literal"},
    {"_ZZ1fvEd0_NKUlvE_clEv", 3, "f()::{default arg#2}::{lambda()#1}::operator()() const"},
    {"_ZZ1fvE1x_2", 3, "f()::x"},
    {"_ZZ1fvE1x__12_", 3, "f()::x"},
    {"_ZZ1fvE1x__12", 3, kNull},
    {"_ZZ4mainENKUlTyT_E_clIiEEDaS_", 3, "auto main::{lambda<typename $T0>($T0)#1}::operator()<int>(int) const"},
    {"_Z1fILi5EEvv", 3, "void f<5>()"},
    {"_Z1fILin5EEvv", 3, "void f<-5>()"},
    {"_Z1fILm5EEvv", 3, "void f<5ul>()"},
    {"_Z1fILx5EEvv", 3, "void f<5ll>()"},
    {"_Z1fILy5EEvv", 3, "void f<5ull>()"},
    {"_Z1fILj5EEvv", 3, "void f<5u>()"},
    {"_Z1fILb1EEvv", 3, "void f<true>()"},
    {"_Z1fILb2EEvv", 3, "void f<(bool)2>()"},
    {"_Z1fILd3ff0EEvv", 3, "void f<(double)[3ff0]>()"},
    {"_Z1fIL1E3EEvv", 3, "void f<(E)3>()"},
    {"_Z1fILiEEvv", 3, kNull},
    {"_Z1fILDnEEvv", 3, "void f<decltype(nullptr)>()"},
    {"_Z1fIXadL_Z3fooEEEvv", 3, "void f<&foo>()"},
    {"_Z1fIXadL_Z3foovEEEvv", 3, "void f<&(foo())>()"},
    {"_Z1fIXadL_ZN1A1gEvEEEvv", 3, "void f<&A::g>()"},
    {"_Z1fIiJEEvv", 3, "void f<int>()"},
    {"_Z1fIEvv", 3, "void f<>()"},
    {"_Z1fIJidEEvDpT_", 3, "void f<int, double>(int, double)"},
    {"_Z1fIJidEEvDpRT_", 3, "void f<int, double>(int&, double&)"},
    {"_Z1fIiEvDTgtfp_fp0_E", 3, "void f<int>(decltype (({parm#1}>{parm#2})))"},
    {"_Z1fIiEvDTppfp_E", 3, "void f<int>(decltype ({parm#1}++))"},
    {"_Z1fIiEvDTpp_fp_E", 3, "void f<int>(decltype (++{parm#1}))"},
    {"_Z1fIiEvDTcvi_EE", 3, "void f<int>(decltype ((int)()))"},
    {"_Z1fIiEvDTcvifp_E", 3, "void f<int>(decltype ((int){parm#1}))"},
    {"_Z1fIiEvDTnw_iEE", 3, "void f<int>(decltype (new int))"},
    {"_Z1fIiEvDTnw_ipiEE", 3, "void f<int>(decltype (new int()))"},
    {"_Z1fIiEvDTnw_ipiLi1EEE", 3, "void f<int>(decltype (new int(1)))"},
    {"_Z1fIiEvDTnwLi1E_ipiEE", 3, "void f<int>(decltype (new (1) int()))"},
    {"_Z1fIiEvDTnw_iLi1EEE", 3, kNull},
    {"_Z1fIiEvDTstT_E", 3, "void f<int>(decltype (sizeof (int)))"},
    {"_Z1fIiEvDTszfp_E", 3, "void f<int>(decltype (sizeof {parm#1}))"},
    {"_Z1fIiEvDTquLb1ELi1ELi2EE", 3, "void f<int>(decltype ((true)?(1) : (2)))"},
    {"_Z1fIiEvDTixfp_Li0EE", 3, "void f<int>(decltype ({parm#1}[0]))"},
    {"_Z1fIiEvDTclfp_Li1EEE", 3, "void f<int>(decltype ({parm#1}(1)))"},
    {"_Z1fIiEvDTdtfp_1xE", 3, "void f<int>(decltype ({parm#1}.x))"},
    {"_Z1fIiEvDTptfp_1xE", 3, "void f<int>(decltype ({parm#1}->x))"},
    {"_Z1fIiEvDTscifp_E", 3, "void f<int>(decltype (static_cast<int>({parm#1})))"},
    {"_Z1fIiEvDTsr1A1BE1cE", 3, "void f<int>(decltype (A::B::c))"},
    {"_Z1fIiEvDTsrN1A1BE1cE", 3, "void f<int>(decltype (A::B::c))"},
    {"_Z1fIiEvDTtlT_EE", 3, "void f<int>(decltype (int{}))"},
    {"_Z1fIiEvDTilLi1ELi2EEE", 3, "void f<int>(decltype ({1, 2}))"},
    {"_Z1fIJiEEvDTflplfp_E", 3, "void f<int>(decltype ((...+{parm#1})))"},
    {"_Z1fIJiEEvDTfrplfp_E", 3, "void f<int>(decltype (({parm#1}+...)))"},
    {"_Z1fIJiEEvDTfLplLi0Efp_E", 3, "void f<int>(decltype (((0)+...+{parm#1})))"},
    {"_Z1fIJicEEvDTsZT_E", 3, "void f<int, char>(decltype (2))"},
    {"_Z1fIiEvDTtwLi1EE", 3, "void f<int>(decltype (throw (1)))"},
    {"_Z1fIiEvDTtrE", 3, "void f<int>(decltype (throw))"},
    {"_Z1fIiEvDTgsdlfp_E", 3, "void f<int>(decltype (::delete {parm#1}))"},
    {"_Z1fIiEvDTu3fooXfp_EEE", 3, "void f<int>(decltype (foo({parm#1})))"},
    {"_Z1fIiEvDTonplIiEE", 3, "void f<int>(decltype (operator+<int>))"},
    {"_Z1fIiEvDTfpTE", 3, "void f<int>(decltype (this))"},
    {"_Z1fIiEvDTdi1xLi1EE", 3, "void f<int>(decltype (.x=(1)))"},
    {"_Z1fIiEvDTdi1xdi1yLi1EE", 3, "void f<int>(decltype (.x.y=(1)))"},
    {"_Z1fIiEvDTdxLi0ELi1EE", 3, "void f<int>(decltype ([0]=(1)))"},
    {"_Z1fIiEvDTdXLi0ELi2ELi1EE", 3, "void f<int>(decltype ([0 ... 2]=(1)))"},
    {"_Z1fIiQLb1EEvv", 3, "void f<int>() requires true"},
    {"_Z1fIiEvvQLb1E", 3, "void f<int>() requires true"},
    {"_ZNW3foo1A1fEv", 3, "A@foo::f()"},
    {"_ZZ1fvEDC1a1bE", 3, "f()::[a, b]"},
};

// Dp repeats its pattern for each pack member: with the pack int, double, "DpRT_" gives "int&,
// double&". Parameter references count from fp_, then fp0_, so "gtfp_fp0_" is "{parm#1}>{parm#2}".
// An underscore after pp marks the prefix form of the increment. "_ZStS_" fails because S_ refers
// to the first recorded component and nothing has been recorded yet.
TEST(CplusDemangle, GrammarToText) {
  // Discriminators on local names are checked but not printed. A single digit follows one
  // underscore, as in "x_2"; a longer number needs two in front and one behind, so "x__12_" passes
  // and "x__12" fails.
  for (const Case &c : kGrammar) EXPECT_EQ(demangle(c.mangled, c.options), c.expected) << c.mangled;
}

TEST(CplusDemangle, JavaForm) {
  // The J before the parameter types says that a return type follows, and it is printed after the
  // closing parenthesis. S0_ refers back to java.lang, and the pointer to String prints without a
  // star.
  EXPECT_EQ(java("_ZN4java4lang6Object8toStringEJPNS0_6StringEv"), "java.lang.Object.toString()java.lang.String");
  // The letter x, which is long long in the C++ form, prints as Java's long.
  EXPECT_EQ(java("_ZN4java4lang6Object4waitExi"), "java.lang.Object.wait(long, int)");
  // The pointer disappears and the JArray template becomes its element type with brackets.
  EXPECT_EQ(java("_ZN3Foo3barEP6JArrayIiE"), "Foo.bar(int[])");
  // Several builtin letters have Java names of their own: b is boolean, c is byte and w is char.
  EXPECT_EQ(java("_ZN3Foo3barEbcwj"), "Foo.bar(boolean, byte, char, unsigned)");
  // The length 6 covers the whole escape "__U41_", and hexadecimal 41 is the letter A.
  EXPECT_EQ(java("_ZN6__U41_3fooEv"), "A.foo()");
  // A dollar after an identifier is swallowed in the Java form only.
  EXPECT_EQ(java("_ZN3Foo$3barEv"), "Foo.bar()");
  EXPECT_EQ(demangle("_ZN3Foo$3barEv", 3), kNull);
  // The Java form also needs the "_Z" prefix; a bare type or identifier is refused.
  EXPECT_EQ(java("3Foo"), kNull);
}

// Collects the pieces handed to an output function.
struct Pieces {
  std::vector<std::string> parts;
  // The opaque argument must point to a Pieces object. The characters are copied by length, so
  // each part outlives the callback.
  static void add(const char *text, size_t length, void *opaque) {
    // The byte just past each piece must be a terminator, so a callback may treat the text as a C
    // string. The length does not count it.
    EXPECT_EQ(text[length], '\0');
    static_cast<Pieces *>(opaque)->parts.emplace_back(text, length);
  }
  std::string joined() const {
    std::string all;
    for (const std::string &p : parts) all += p;
    return all;
  }
};

// The callback forms report success as 1 and failure as 0, and hand the text over in parts without
// returning a buffer, so there is nothing to free here.
TEST(CplusDemangle, CallbackForms) {
  Pieces pieces;
  EXPECT_EQ(demangle_cxx_to_callback("_Z3fooi", 3, Pieces::add, &pieces), 1);
  EXPECT_EQ(pieces.joined(), "foo(int)");
  Pieces none;
  // The trailing X cannot be parsed with bit 1 set, so the call fails before printing starts. This
  // differs from a tree that parses but cannot be printed, where the output function has already
  // been called.
  EXPECT_EQ(demangle_cxx_with_callback("_Z3fooiX", 1, Pieces::add, &none), 0);
  EXPECT_TRUE(none.parts.empty()) << "the output function is not called when the parse fails";
  Pieces java_pieces;
  // The Java variant takes no options, and its joined text must match what the allocating form
  // gives for the same name.
  EXPECT_EQ(demangle_java_with_callback("_ZN4java4lang6Object4waitExi", Pieces::add, &java_pieces), 1);
  EXPECT_EQ(java_pieces.joined(), "java.lang.Object.wait(long, int)");
  // A null name is refused with 0 here and with a null pointer by demangle_cxx; neither may read
  // it.
  EXPECT_EQ(demangle_cxx_to_callback(nullptr, 3, Pieces::add, &none), 0);
  EXPECT_EQ(demangle_cxx(nullptr, 3), nullptr);
}

TEST(CplusDemangle, LongOutputComesInPiecesOf255) {
  // A 300-character identifier.
  std::string name = "_Z300" + std::string(300, 'q');
  Pieces pieces;
  // Option word 0 prints just the identifier, so the output is exactly 300 characters and the
  // split sizes can be worked out: 255 and then 45.
  ASSERT_EQ(demangle_cxx_to_callback(name.c_str(), 0, Pieces::add, &pieces), 1);
  ASSERT_EQ(pieces.parts.size(), 2u);
  EXPECT_EQ(pieces.parts[0].size(), 255u);
  EXPECT_EQ(pieces.parts[1].size(), 45u);
  // Joining the parts checks that nothing was lost or repeated at the cut.
  EXPECT_EQ(pieces.joined(), std::string(300, 'q'));
}

TEST(CplusDemangle, LengthLimit) {
  // "_Z" + "1018" + 1018 letters is 1024 characters.
  std::string at_limit = "_Z1018" + std::string(1018, 'a');
  // One letter more than the name above: 2 for the prefix, 4 for the digits and 1019 letters make
  // 1025.
  std::string over = "_Z1019" + std::string(1019, 'a');
  // These two checks guard the test's own arithmetic. If either size were wrong, the results below
  // would say nothing about the boundary.
  ASSERT_EQ(at_limit.size(), 1024u);
  ASSERT_EQ(over.size(), 1025u);
  EXPECT_EQ(demangle(at_limit.c_str(), 0), std::string(1018, 'a'));
  // The limit applies to the length of the mangled input, not of the output: this result would
  // have been only 1019 characters long.
  EXPECT_EQ(demangle(over.c_str(), 0), kNull);
  // The same input succeeds once the option lifts the limit. No other bit is set, so just the name
  // is printed.
  EXPECT_EQ(demangle(over.c_str(), DEMANGLE_OPT_NO_RECURSION_LIMIT), std::string(1019, 'a'));
}

TEST(CplusDemangle, UnresolvedNameRetryWithOlderGrammar) {
  // "sr1A1cE": the newer grammar reads A::c as the qualifier and then fails
  // at the "E"; the retry reads the type A and the name c.
  EXPECT_EQ(demangle("_Z1fIiEvDTsr1A1cE", 3), "void f<int>(decltype (A::c))");
}

TEST(CplusDemangle, ConstructorAndDestructorKinds) {
  struct KindCase {
    const char *name;
    // The numbers returned do not always match the digit in the name. Constructors C1 to C5 give 1
    // to 5, but D0, D1 and D2 give 1, 2 and 3, which leaves 0 free to mean "not a destructor". D4
    // and D5 keep their digits, and D3 is not accepted.
    int result, ctor, dtor;
  } cases[] = {
      {"_ZN3FooC1Ev", 1, 1, 0},  {"_ZN3FooC2Ev", 1, 2, 0},     {"_ZN3FooC3Ev", 1, 3, 0},
      {"_ZN3FooC4Ev", 1, 4, 0},  {"_ZN3FooC5Ev", 1, 5, 0},     {"_ZN3FooD0Ev", 1, 0, 1},
      {"_ZN3FooD1Ev", 1, 0, 2},  {"_ZN3FooD2Ev", 1, 0, 3},     {"_ZN3FooD4Ev", 1, 0, 4},
      {"_ZN3FooD5Ev", 1, 0, 5},  {"_ZN1AIiEC2IcEET_", 1, 2, 0}, {"_ZNK3Foo3barEv", 0, 0, 0},
      {"_ZZ1fvEN1SD1Ev", 1, 0, 2}, {"_Z3foov", 0, 0, 0},       {"foo", 0, 0, 0},
      {"_ZN3FooD3Ev", 0, 0, 0},
  };
  for (const KindCase &c : cases) {
    // Starting from -1 shows that the query writes both outputs on each call. For a plain function
    // such as "_Z3foov" both must become 0, not keep their old values.
    int ctor = -1, dtor = -1;
    // The result is 1 when the name is a constructor or a destructor. Template arguments and
    // enclosing functions do not hide this: "_ZN1AIiEC2IcEET_" is constructor kind 2, and
    // "_ZZ1fvEN1SD1Ev", a class local to f, is destructor kind 2.
    EXPECT_EQ(demangle_ctor_dtor_kind(c.name, &ctor, &dtor), c.result) << c.name;
    EXPECT_EQ(ctor, c.ctor) << c.name;
    EXPECT_EQ(dtor, c.dtor) << c.name;
    // The single-value queries must agree with the combined one, including 0 when the name is of
    // the other sort or does not parse.
    EXPECT_EQ(demangle_ctor_kind(c.name), c.ctor) << c.name;
    EXPECT_EQ(demangle_dtor_kind(c.name), c.dtor) << c.name;
  }
  // The queries have no length limit.
  std::string long_name = "_ZN2000" + std::string(2000, 'a') + "C1Ev";
  // The name is 2011 characters long, well past the 1024 at which demangle_cxx stops without its
  // option.
  EXPECT_EQ(demangle_ctor_kind(long_name.c_str()), 1);
}

TEST(CplusDemangle, GrowableStringDoubles) {
  // A zeroed structure is a valid empty string; the first append allocates the buffer.
  demangle_growable_string g{};
  demangle_append_growable("abc", 3, &g);
  // Three characters and the terminator need exactly 4 bytes.
  EXPECT_EQ(g.allocated, 4u);
  EXPECT_STREQ(g.text, "abc");
  demangle_append_growable("defgh", 5, &g);
  // Eight characters and the terminator need 9 bytes, so the capacity doubles from 4 to 8 and then
  // to 16. The terminator is counted in the capacity but not in the length.
  EXPECT_EQ(g.allocated, 16u);
  EXPECT_EQ(g.length, 8u);
  EXPECT_STREQ(g.text, "abcdefgh");
  // The buffer belongs to whoever holds the structure, so the test frees it.
  std::free(g.text);
  demangle_growable_string failed{};
  // With the failure flag already set, an append must leave the structure alone, so text stays
  // null.
  failed.allocation_failed = 1;
  demangle_append_growable("abc", 3, &failed);
  EXPECT_EQ(failed.text, nullptr);
  // A length that cannot be held marks the string failed instead of wrapping.
  demangle_growable_string huge{};
  demangle_append_growable("abc", 3, &huge);
  // The 3 characters held plus SIZE_MAX - 2 wrap round to 0, and the terminator makes 1. Compared
  // with the 4 bytes allocated, that sum would seem to fit, and the copy would run far past both
  // the buffer and the short literal. The request must therefore be refused before any byte is
  // copied.
  demangle_append_growable("abc", SIZE_MAX - 2, &huge);
  // On failure the text pointer, length and capacity all go back to zero, which also discards the
  // earlier "abc". The flag is then the only sign that separates this from a fresh empty string,
  // and the test has no buffer to free.
  EXPECT_EQ(huge.text, nullptr);
  EXPECT_EQ(huge.length, 0u);
  EXPECT_EQ(huge.allocated, 0u);
  EXPECT_EQ(huge.allocation_failed, 1);
  demangle_append_growable("abc", 3, &huge);
  EXPECT_EQ(huge.text, nullptr) << "a failed string ignores further text";
}

}  // namespace
