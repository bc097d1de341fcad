/*
 * Checks how the linker-script scanner splits text into tokens under its different start states. A
 * table of short texts goes through tokens(), which pushes a text, enters a state, runs yylex to
 * the end and renders the results as one string to compare. A second test follows an unexpected
 * character in an input list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linker/script.h"
#include "linker_test_support.h"

namespace {

// The tokens of a text in one start state, as "T:text" items (names and
// numbers with their values), ending at the end of the input.
std::string tokens(const char *text, void (*enter)(script_context &)) {
  captured_messages c;
  script_context ctx(c.messages);
  lex_push_string(ctx, text, "s", 1);
  enter(ctx);
  std::string out;
  for (int t; (t = yylex(ctx)) != 0;) {
    if (!out.empty()) out += ' ';
    if (t == NAME || t == LNAME || t == VERS_TAG || t == VERS_IDENTIFIER) {
      out += (t == NAME ? "N:" : t == LNAME ? "L:" : t == VERS_TAG ? "T:" : "I:") + std::string(ctx.lex.value.name);
    } else if (t == INT) {
      out += "#" + std::to_string(ctx.lex.value.integer);
      // Only some numbers carry their digits as written: 0x10 renders as "#16/10", while $ff gives
      // just "#255".
      if (ctx.lex.value.digits != nullptr) out += std::string("/") + ctx.lex.value.digits;
    } else if (t < 256) {
      out += (char)t;
    } else {
      out += "k" + std::to_string(t);
    }
  }
  return out;
}

std::string k(int token) { return "k" + std::to_string(token); }

// The same characters scan differently per state: "each" is hex eac with an h suffix, 3756, in an
// expression but a name in a script. 19o is not octal because of its 9, so it splits into 19 and
// the name o, and 09 is one token of value 0. In MRI text a # comment takes its newline with it,
// while * and ; lines still yield NEWLINE.
TEST(ScriptScanner, TokensPerStartState) {
  struct {
    const char *text;
    void (*enter)(script_context &);
    std::string expected;
  } cases[] = {
      {"o org l len org2", lex_enter_script, k(ORIGIN) + " " + k(ORIGIN) + " " + k(LENGTH) + " " + k(LENGTH) + " N:org2"},
      {"o l", lex_enter_expression, "N:o N:l"},
      {"a-b", lex_enter_script, "N:a-b"},
      {"a-b", lex_enter_expression, "N:a - N:b"},
      {"each fed", lex_enter_expression, "#3756 N:fed"},
      {"each fed", lex_enter_script, "N:each N:fed"},
      {"cafex 19o", lex_enter_expression, "#51966 #19 N:o"},
      {"10K 1M $1fK 0x10 0X1fk 012 09", lex_enter_script, "#10240 #1048576 #31744 #16/10 #31744 #10 #0"},
      {"101b $ff 1Bh", lex_enter_expression, "#5 #255 #27"},
      {"SORT (KEEPX KEEP", lex_enter_section_body, k(SORT_BY_NAME) + " ( N:KEEPX " + k(KEEP)},
      {"*(.text) [.a] = [", lex_enter_section_body, "N:* ( N:.text ) N:[.a] = ["},
      {"/DISCARD/ /* c */ x", lex_enter_expression, "N:/DISCARD/ N:x"},
      {"\"quoted name\" a,b", lex_enter_script, "N:quoted name N:a,b"},
      {"a.o -lc AS_NEEDED ( =x ~/y )", lex_enter_input_list, "N:a.o L:c " + k(AS_NEEDED) + " ( N:=x N:~/y )"},
      {"<<= >>= || == != <= >= << >> && ? %", lex_enter_expression,
       k(LSHIFTEQ) + " " + k(RSHIFTEQ) + " " + k(OROR) + " " + k(EQ) + " " + k(NE) + " " + k(LE) + " " + k(GE) + " " +
           k(LSHIFT) + " " + k(RSHIFT) + " " + k(ANDAND) + " ? %"},
      {"SECT sect Sect END INCLUDE include\nx", lex_enter_mri,
       k(SECT) + " " + k(SECT) + " N:Sect " + k(ENDWORD) + " " + k(INCLUDE) + " N:include " + k(NEWLINE) + " N:x"},
      {"* comment\n; too\nLOAD a # c\nb", lex_enter_mri, k(NEWLINE) + " " + k(NEWLINE) + " " + k(LOAD) + " N:a N:b"},
      {"V_1.2 { foo::bar a:b \"q\" global: local; extern { x } } ;", lex_enter_version_script,
       "T:V_1.2 { I:foo::bar I:a : I:b N:q " + k(GLOBAL) + " : " + k(LOCAL) + " ; " + k(EXTERN) + " { I:x } } ;"},
  };
  for (const auto &test : cases) EXPECT_EQ(tokens(test.text, test.enter), test.expected) << test.text;
}

TEST(ScriptScanner, InvalidCharactersAndEcho) {
  captured_messages c;
  script_context ctx(c.messages);
  char *echo = nullptr;
  size_t echo_length = 0;
  ctx.lex.scanner.output = open_memstream(&echo, &echo_length);
  lex_push_string(ctx, "a % b", "s", 4);
  lex_enter_input_list(ctx);
  while (yylex(ctx) != 0) {
  }
  // Closing the stream brings echo and echo_length up to date, so it must come before they are
  // read. Clearing the pointer then keeps ctx from holding a closed stream.
  fclose(ctx.lex.scanner.output);
  ctx.lex.scanner.output = nullptr;
  EXPECT_EQ(std::string(echo, echo_length), "%");  // echoed in an input list, not reported
  free(echo);
  EXPECT_EQ(c.errors(), "");
}

}  // namespace
