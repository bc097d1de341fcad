// The script grammar, read by recursive descent over statements (whose
// nesting is bounded) and by an operator-precedence loop with explicit
// stacks over expressions (whose nesting is not). A token is read only when
// the grammar needs it, so each is scanned in the start state its place
// asks for.
#include <cstring>
#include <vector>

#include "linker/script.h"

namespace {

// Stack entries beyond this make the parse fail as "memory exhausted".
constexpr size_t max_stack_entries = 10000;
// Nesting of GROUP blocks inside SECTIONS: recursion here, so kept small.
constexpr int max_statement_nesting = 500;

// Expressions are read with explicit stacks of these.
enum frame_kind : uint8_t { frame_binary, frame_unary, frame_paren, frame_function, frame_question, frame_colon,
                            frame_assert, frame_segment_start };

// One operator or bracket still waiting for its operands. Only binary and unary frames are reduced
// by precedence, and a ternary has one frame that changes kind at its ":".
struct frame {
  frame_kind kind;
  int code;
  int precedence;
  size_t operands_at;  // operand count when a function's arguments began
  // The segment name of a SEGMENT_START, null for the other kinds.
  const char *name;
};

// Works with one token of lookahead. A token is scanned in the lexer state in force when peek
// first asks for it, so states are switched either while no lookahead is held or where the held
// token reads the same in both.
struct parser {
  script_context &ctx;
  // -1 means that no lookahead is held. 0 cannot serve for that, since it is the end of the input.
  int la = -1;
  script_token_value la_value{};
  script_token_value value{};  // of the token taken last
  int nesting = 0;
  std::vector<frame> expression_frames;
  std::vector<expr_node *> expression_operands;

  int peek() {
    if (la < 0) {
      la = yylex(ctx);
      la_value = ctx.lex.value;
    }
    return la;
  }
  // Lets input_section_spec_no_keep find out which token its caller has taken.
  int last_taken = -1;
  int next() {
    int t = peek();
    // The value is copied out, so peeking at the following token does not disturb it. Taking
    // another token does, so names must be saved before that.
    value = la_value;
    la = -1;
    last_taken = t;
    return t;
  }
  [[noreturn]] void error() { script_syntax_error(ctx, "syntax error"); }
  void expect(int t) {
    if (next() != t) error();
  }
  const char *expect_name() {
    expect(NAME);
    return value.name;
  }
  const char *paren_name() {
    expect('(');
    const char *name = expect_name();
    expect(')');
    return name;
  }
  // Even when the answer is false, the next token has been scanned in the current lexer state and
  // stays as the lookahead.
  bool accept(int t) {
    if (peek() != t) return false;
    next();
    return true;
  }
  // A NAME read ahead in the state that ends here is scanned again.
  void backup_name_lookahead() {
    // Needed after an expression, where the NAME that begins the next item was scanned by
    // expression rules. Other tokens are kept as they are.
    if (la == NAME) {
      lex_backup(ctx);
      la = -1;
    }
  }

  // Set opened_paren when the "(" that starts the expression has already been taken.
  expr_node *exp(bool opened_paren = false);
  expr_node *mustbe_exp() {
    // The token that ends the expression is scanned before the state is popped and remains as the
    // lookahead for the caller.
    lex_enter_expression(ctx);
    expr_node *e = exp();
    lex_pop_state(ctx);
    return e;
  }
  fill_type *fill_exp() { return expr_eval_fill(ctx, mustbe_exp(), nullptr, "fill value"); }

  void file();
  void mri_script_file();
  void version_script_file();
  void ifile_list();
  void ifile_p1();
  void input_list();
  void input_list1();
  nocrossref_name *nocrossref_list();
  void extern_name_list();
  void statement_anywhere();
  void assert_statement();
  bool assignment_start(int t) {
    return t == NAME || t == HIDDEN || t == PROVIDE || t == PROVIDE_HIDDEN;
  }
  void assignment();
  void assignment_after_name(const char *name);
  bool name_starts_assignment();
  void open_include();
  void separator() {
    if (!accept(';') && !accept(',')) error();
  }
  void memory();
  void memory_spec_list();
  void sections();
  void sec_or_group_p1(int end_token);
  // Null expressions mean that the part was not written. type_exp is filled in only by the forms
  // with TYPE.
  struct section_header {
    expr_node *address = nullptr;
    section_type type = normal_section;
    expr_node *type_exp = nullptr;
  };
  expr_node *paren_exp();
  expr_node *keyword_paren_exp(int keyword);
  void atype_after_paren(section_header &h);
  section_header opt_exp_with_type();
  void section();
  void overlay();
  void group_in_sections();
  void statement_list_opt();
  void statement();
  void input_section_spec();
  void input_section_spec_no_keep(bool keep);
  flag_info *sect_flags();
  wildcard_spec filename_spec_from(int first);
  section_spec_type *section_name_list();
  section_spec_type *section_name_spec_from(int first);
  wildcard_spec wmr_from(int first);
  wildcard_spec wme_from(int first);
  const char *memspec_opt() {
    if (accept('>')) return expect_name();
    return "*default*";
  }
  const char *memspec_at_opt() {
    if (peek() == AT) {
      next();
      expect('>');
      return expect_name();
    }
    return nullptr;
  }
  lang_output_section_phdr_list *phdr_opt();
  fill_type *fill_opt() {
    if (accept('=')) return fill_exp();
    return nullptr;
  }
  void phdrs();
  void version();
  void vers_nodes(int end_token);
  void vers_node();
  int vers_item(version_pattern **list, bool labels);
  void vers_defns(version_pattern **list);
  void vers_tag(version_pattern **globals, version_pattern **locals);
  void dynamic_list_nodes();
  void section_ordering_list();
  void mri_script_lines(int end_token);
  void mri_script_command();
  void nest() {
    // Each call must be paired with a decrement after the recursion. The 500th level still passes
    // and the 501st ends the parse.
    if (++nesting > max_statement_nesting) script_syntax_error(ctx, "memory exhausted");
  }
};

// Expressions.


int binary_precedence(int t) {
  // A higher number binds tighter and 0 means no binary operator. Level 1 is left for the ternary
  // and 12 for unary operators.
  switch (t) {
    case OROR: return 2;
    case ANDAND: return 3;
    case '|': return 4;
    case '^': return 5;
    case '&': return 6;
    case EQ: case NE: return 7;
    case '<': case '>': case LE: case GE: return 8;
    case LSHIFT: case RSHIFT: return 9;
    case '+': case '-': return 10;
    case '*': case '/': case '%': return 11;
    default: return 0;
  }
}
// Above every binary level, so "-a * b" is built as (-a) * b.
constexpr int unary_precedence = 12;

expr_node *parser::exp(bool opened_paren) {
  // Kept between calls for their capacity: expressions do not nest calls.
  std::vector<frame> &frames = expression_frames;
  std::vector<expr_node *> &operands = expression_operands;
  // Both stacks are shared by all calls, so an expression must never be started while another is
  // being read. Brackets and function arguments therefore become frames instead of recursive
  // calls.
  frames.clear();
  operands.clear();
  auto push = [&](frame f) {
    // This limit, not the call depth, bounds how deep an expression may nest.
    if (frames.size() >= max_stack_entries) script_syntax_error(ctx, "memory exhausted");
    frames.push_back(f);
  };
  auto pop_operand = [&]() {
    expr_node *e = operands.back();
    operands.pop_back();
    return e;
  };
  // Reduces operators at least as tight as `precedence` (ternaries with 1).
  auto reduce = [&](int precedence) {
    // Folds from the top until it meets a looser operator or an open bracket. Because equal
    // precedence folds too, "a - b - c" becomes (a - b) - c. In "1 + 2 * 3" the "*" reduces at 11
    // and leaves "+" waiting, so the product is built first.
    while (!frames.empty()) {
      frame &f = frames.back();
      if (f.kind == frame_binary && f.precedence >= precedence) {
        // The right operand was pushed last and so comes off first.
        expr_node *right = pop_operand();
        expr_node *left = pop_operand();
        operands.push_back(expr_new_binary(ctx, f.code, left, right));
      } else if (f.kind == frame_unary && f.precedence >= precedence) {
        operands.push_back(expr_new_unary(ctx, f.code, pop_operand()));
      } else if (f.kind == frame_colon && precedence <= 1) {
        // A complete ternary folds at level 1 only. A new "?" reduces at 2 and leaves it open, so
        // "a ? b : c ? d : e" groups as a ? b : (c ? d : e).
        expr_node *if_false = pop_operand();
        expr_node *if_true = pop_operand();
        expr_node *condition = pop_operand();
        operands.push_back(expr_new_ternary(ctx, '?', condition, if_true, if_false));
      } else {
        return;
      }
      frames.pop_back();
    }
  };
  auto open_function = [&](int code) {
    expect('(');
    // The operand count on entry is stored, so that the number of arguments can be worked out at
    // each "," and at the ")".
    push({frame_function, code, 0, operands.size(), nullptr});
  };
  if (opened_paren) push({frame_paren, '(', 0, 0, nullptr});
  for (;;) {
    // An operand.
    int t = next();
    // In this switch `continue` asks for another operand, as after a prefix or an opening bracket,
    // while `break` goes on to look for an operator.
    switch (t) {
      case '-': case '!': case '~': push({frame_unary, t, unary_precedence, 0, nullptr}); continue;
      // A unary plus leaves no node behind.
      case '+': continue;
      case '(': push({frame_paren, '(', 0, 0, nullptr}); continue;
      case INT: operands.push_back(expr_new_bigint(ctx, value.integer, value.digits)); break;
      case NAME: operands.push_back(expr_new_name(ctx, NAME, value.name)); break;
      case SIZEOF_HEADERS: operands.push_back(expr_new_name(ctx, SIZEOF_HEADERS, nullptr)); break;
      case DEFINED:
      case CONSTANT: {
        expect('(');
        const char *name = expect_name();
        expect(')');
        operands.push_back(expr_new_name(ctx, t, name));
        break;
      }
      case ALIGNOF: case SIZEOF: case ADDR: case LOADADDR: case ORIGIN: case LENGTH: {
        // The name in the brackets is scanned by script rules instead of expression rules. No
        // lookahead is held at either switch, because the keyword and the ")" have both been
        // taken.
        lex_enter_script(ctx);
        expect('(');
        const char *name = expect_name();
        expect(')');
        lex_pop_state(ctx);
        operands.push_back(expr_new_name(ctx, t, name));
        break;
      }
      case ABSOLUTE: case NEXT: case DATA_SEGMENT_END: case LOG2CEIL: case BLOCK: case ALIGN_K:
      case DATA_SEGMENT_ALIGN: case DATA_SEGMENT_RELRO_END: case MAX_K: case MIN_K:
        open_function(t);
        continue;
      case SEGMENT_START: {
        lex_enter_script(ctx);
        expect('(');
        const char *name = expect_name();
        // The state is popped before the comma is read, so the default value after it is scanned
        // as an expression.
        lex_pop_state(ctx);
        expect(',');
        push({frame_segment_start, SEGMENT_START, 0, operands.size(), name});
        continue;
      }
      case ASSERT_K:
        expect('(');
        push({frame_assert, ASSERT_K, 0, operands.size(), nullptr});
        continue;
      default: error();
    }
    // An operator, or the end.
    for (;;) {
      // Only peeked at: if the token belongs to no open construct, it ends the expression and is
      // left for the caller.
      int o = peek();
      int precedence = binary_precedence(o);
      if (precedence != 0) {
        // Operators already waiting that bind at least as tightly are built before the new one is
        // stacked.
        reduce(precedence);
        next();
        push({frame_binary, o, precedence, 0, nullptr});
        break;
      }
      if (o == '?') {
        // Level 2 folds the whole condition but leaves an enclosing ternary open.
        reduce(2);
        next();
        push({frame_question, '?', 1, 0, nullptr});
        break;
      }
      if (o == ':') {
        // After folding, a "?" on top of the stack claims this colon. Otherwise the colon ends the
        // expression, as in the section header ".text 0x1000 :".
        reduce(1);
        if (!frames.empty() && frames.back().kind == frame_question) {
          next();
          // The same frame now waits for the false branch, which makes it ready to be reduced.
          frames.back().kind = frame_colon;
          break;
        }
      } else if (o == ')' || o == ',') {
        // If a bracket or function is still open, the token belongs to it. With no frame left it
        // is the caller's, like the ")" of AT(...), and the expression ends.
        reduce(1);
        if (!frames.empty() && frames.back().kind != frame_question) {
          // Copied rather than referenced, because the frame is popped while its fields are still
          // needed.
          frame f = frames.back();
          size_t arguments = operands.size() - f.operands_at;
          if (f.kind == frame_paren) {
            if (o != ')') error();
            next();
            frames.pop_back();
            continue;
          }
          if (f.kind == frame_assert) {
            if (o != ',') error();
            next();
            const char *message = expect_name();
            expect(')');
            frames.pop_back();
            // The condition is the one operand left by the frame. The message is a token and never
            // goes on the operand stack.
            operands.push_back(expr_new_assert(ctx, pop_operand(), message));
            continue;
          }
          if (f.kind == frame_segment_start) {
            if (o != ')') error();
            next();
            frames.pop_back();
            // The default becomes the left operand, and the segment name, kept in the frame,
            // becomes the right one.
            expr_node *fallback = pop_operand();
            operands.push_back(
                expr_new_binary(ctx, SEGMENT_START, fallback, expr_new_name(ctx, NAME, f.name)));
            continue;
          }
          if (f.kind == frame_function) {
            // ALIGN takes one or two arguments, so it counts as a two-argument function only when
            // a comma follows its first.
            bool two = f.code == DATA_SEGMENT_ALIGN || f.code == DATA_SEGMENT_RELRO_END || f.code == MAX_K ||
                       f.code == MIN_K || (f.code == ALIGN_K && o == ',' && arguments == 1);
            if (o == ',') {
              // Refuses a comma in a one-argument function as well as a third argument: at the
              // second comma of MAX(a, b, c) two arguments are already there.
              if (!two || arguments != 1) error();
              next();
              break;  // the second argument
            }
            next();
            frames.pop_back();
            if (arguments == 1) {
              if (two && f.code != ALIGN_K) error();
              // BLOCK(x) yields the same node as ALIGN(x).
              int code = f.code == BLOCK ? ALIGN_K : f.code;
              operands.push_back(expr_new_unary(ctx, code, pop_operand()));
            } else {
              expr_node *second = pop_operand();
              expr_node *first = pop_operand();
              // The node for DATA_SEGMENT_RELRO_END holds the arguments in reverse: the second one
              // written becomes the left operand.
              if (f.code == DATA_SEGMENT_RELRO_END)
                operands.push_back(expr_new_binary(ctx, f.code, second, first));
              else
                operands.push_back(expr_new_binary(ctx, f.code, first, second));
            }
            // The finished call is an operand like others, so the loop looks for an operator after
            // it.
            continue;
          }
        }
      }
      // The end of the expression: every construct must be closed.
      reduce(1);
      // A "(a" leaves its bracket frame and an "a ? b" its question frame, and both fail here.
      if (!frames.empty() || operands.size() != 1) error();
      return operands.back();
    }
  }
}

// Script commands.

void parser::file() {
  // Ties a start token to the lexer state, the wording for errors and the grammar of one kind of
  // input.
  struct dialect {
    int start_token;
    void (*enter)(script_context &);
    const char *context;  // of syntax errors, or null
    void (parser::*body)();
  };
  static const dialect dialects[] = {
      {INPUT_SCRIPT, lex_enter_script, nullptr, &parser::ifile_list},
      {INPUT_MRI_SCRIPT, lex_enter_mri, "MRI style script", &parser::mri_script_file},
      {INPUT_VERSION_SCRIPT, lex_enter_version_script, "VERSION script", &parser::version_script_file},
      {INPUT_SECTION_ORDERING_SCRIPT, lex_enter_script, "section-ordering-file script", &parser::section_ordering_list},
      {INPUT_DYNAMIC_LIST, lex_enter_version_script, "dynamic list", &parser::dynamic_list_nodes},
      {INPUT_DEFSYM, lex_enter_expression, nullptr, &parser::assignment},
  };
  // The first token is not script text but the marker that says which grammar applies.
  int t = next();
  const dialect *d = nullptr;
  for (const dialect &candidate : dialects)
    if (candidate.start_token == t) d = &candidate;
  if (d == nullptr) error();
  d->enter(ctx);
  if (d->context != nullptr) {
    // Names beyond the array's 20 places are not stored, but the depth still counts, so that the
    // decrement below stays balanced.
    if (ctx.error_context_depth < 20) ctx.error_context[ctx.error_context_depth] = d->context;
    ++ctx.error_context_depth;
  }
  (this->*d->body)();
  lex_pop_state(ctx);
  // MRI commands only record what was asked for, and the statements are built once the whole
  // script has been read.
  if (t == INPUT_MRI_SCRIPT) mri_build_statements(ctx);
  if (d->context != nullptr) --ctx.error_context_depth;
  // Input left over after the grammar is satisfied is an error, such as a stray closing brace.
  if (peek() != 0) error();
}

void parser::mri_script_file() { mri_script_lines(0); }
void parser::version_script_file() { vers_nodes(0); }

void parser::ifile_list() {
  while (peek() != 0 && peek() != END) ifile_p1();
}

void parser::ifile_p1() {
  // Only peeked at, because memory, sections, phdrs, version and statement_anywhere expect to find
  // their keyword still in front.
  int t = peek();
  switch (t) {
    case MEMORY: memory(); return;
    case SECTIONS: sections(); return;
    case PHDRS: phdrs(); return;
    case VERSIONK: version(); return;
    case ';': next(); return;
    case STARTUP: next(); lang_set_startup_file(ctx, paren_name()); return;
    case HLL:
      next();
      expect('(');
      if (accept(')')) {
        // The driver's hooks are optional. Without one the command is still checked for syntax but
        // has no effect. An empty HLL() is passed on as a null name.
        if (ctx.driver.script_hll != nullptr) ctx.driver.script_hll(ctx.driver.context, nullptr);
        return;
      }
      do {
        const char *name = expect_name();
        if (ctx.driver.script_hll != nullptr) ctx.driver.script_hll(ctx.driver.context, name);
        // Commas between names are optional here and in SYSLIB.
        accept(',');
      } while (peek() != ')');
      next();
      return;
    case SYSLIB:
      next();
      expect('(');
      while (!accept(')')) {
        const char *name = expect_name();
        if (ctx.driver.script_syslib != nullptr) ctx.driver.script_syslib(ctx.driver.context, name);
        accept(',');
      }
      return;
    case FLOAT: next(); lang_set_float_support(ctx, true); return;
    case NOFLOAT: next(); lang_set_float_support(ctx, false); return;
    case TARGET_K: next(); lang_new_target_statement(ctx, paren_name()); return;
    case SEARCH_DIR: {
      next();
      const char *dir = paren_name();
      if (ctx.driver.add_library_search_dir != nullptr) ctx.driver.add_library_search_dir(ctx.driver.context, dir, false);
      return;
    }
    case OUTPUT: next(); lang_set_output_file_name(ctx, paren_name(), true); return;
    case OUTPUT_FORMAT: {
      next();
      expect('(');
      const char *a = expect_name();
      // Takes one format or all three. A list of two fails at the second comma.
      if (accept(',')) {
        const char *big = expect_name();
        expect(',');
        const char *little = expect_name();
        expect(')');
        lang_set_output_format(ctx, a, big, little, true);
      } else {
        expect(')');
        lang_set_output_format(ctx, a, nullptr, nullptr, true);
      }
      return;
    }
    case OUTPUT_ARCH: {
      next();
      const char *machine = paren_name();
      if (ctx.driver.set_output_machine != nullptr) ctx.driver.set_output_machine(ctx.driver.context, machine);
      return;
    }
    case FORCE_COMMON_ALLOCATION: next(); ctx.lang.force_common_definition = true; return;
    case FORCE_GROUP_ALLOCATION: next(); ctx.lang.force_group_allocation = true; return;
    case INHIBIT_COMMON_ALLOCATION: next(); ctx.lang.inhibit_common_definition = true; return;
    case INPUT:
      next();
      expect('(');
      input_list();
      expect(')');
      return;
    case GROUP:
      next();
      // The group is opened before its files are read and closed after them, so the entries made
      // in between fall inside it.
      lang_begin_group(ctx);
      expect('(');
      input_list();
      expect(')');
      lang_end_group(ctx);
      return;
    case MAP: next(); lang_map_command(ctx, paren_name()); return;
    case INCLUDE: {
      next();
      // No lookahead is held once the file name has been taken, so the next token already comes
      // from the included text. Its END stops ifile_list and is taken below.
      open_include();
      nest();
      ifile_list();
      --nesting;
      expect(END);
      return;
    }
    case NOCROSSREFS:
    case NOCROSSREFS_TO: {
      next();
      expect('(');
      nocrossref_name *names = nocrossref_list();
      expect(')');
      if (t == NOCROSSREFS) lang_add_nocrossrefs_list(ctx, names);
      else lang_add_nocrossrefs_to_list(ctx, names);
      return;
    }
    case EXTERN:
      next();
      expect('(');
      // The "(" has been taken, so the names are scanned by expression rules. The closing ")" is
      // then already the lookahead when the state is popped.
      lex_enter_expression(ctx);
      extern_name_list();
      lex_pop_state(ctx);
      expect(')');
      return;
    case INSERT_K: {
      next();
      // The direction comes before the section name. lang_apply_insert_statements carries the
      // statement out later, moving the output sections written before it.
      int where = next();
      if (where != AFTER && where != BEFORE) error();
      lang_new_insert_statement(ctx, expect_name(), where == BEFORE);
      return;
    }
    case REGION_ALIAS: {
      next();
      expect('(');
      const char *alias = expect_name();
      expect(',');
      const char *region = expect_name();
      expect(')');
      lang_add_region_alias(ctx, alias, region);
      return;
    }
    case TARNEL_FEATURE: next(); lang_set_script_features(ctx, paren_name()); return;
    default: statement_anywhere(); return;
  }
}

void parser::input_list() {
  lex_enter_input_list(ctx);
  input_list1();
  lex_pop_state(ctx);
}

void parser::input_list1() {
  // The first entry is required, so an empty INPUT() is an error. Later ones may follow with or
  // without a comma, but after a comma another entry must come.
  bool first = true;
  for (;;) {
    int t = peek();
    if (!first && t == ',') {
      next();
      t = peek();
    } else if (!first && t != NAME && t != LNAME && t != AS_NEEDED) {
      return;
    }
    first = false;
    next();
    if (t == NAME) {
      lang_add_input_file_entry(ctx, value.name, lang_input_file_is_search_file_enum, nullptr);
    } else if (t == LNAME) {
      lang_add_input_file_entry(ctx, value.name, lang_input_file_is_l_enum, nullptr);
    } else if (t == AS_NEEDED) {
      expect('(');
      // The flag covers only the files within these brackets. Restoring the saved value, not
      // clearing the bit, keeps an enclosing AS_NEEDED in force.
      uint16_t saved = ctx.lang.input_flags;
      ctx.lang.input_flags |= input_as_needed;
      nest();
      input_list1();
      --nesting;
      ctx.lang.input_flags = saved;
      expect(')');
    } else {
      error();
    }
  }
}

nocrossref_name *parser::nocrossref_list() {
  nocrossref_name *head = nullptr;
  // Appending through a tail link keeps the names in written order. With no names the result is
  // null.
  nocrossref_name **tail = &head;
  while (peek() == NAME) {
    next();
    auto *n = static_cast<nocrossref_name *>(lang_obstack_alloc(ctx, sizeof(nocrossref_name)));
    n->name = value.name;
    n->next = nullptr;
    *tail = n;
    tail = &n->next;
    accept(',');
  }
  return head;
}

void parser::extern_name_list() {
  // At least one name is needed. Commas between names are optional, but a comma must be followed
  // by a name.
  lang_add_undefined_symbol(ctx, expect_name());
  for (;;) {
    if (peek() == ',') {
      next();
      lang_add_undefined_symbol(ctx, expect_name());
    } else if (peek() == NAME) {
      next();
      lang_add_undefined_symbol(ctx, value.name);
    } else {
      return;
    }
  }
}

// ASSERT(exp, message) as a statement.
void parser::assert_statement() {
  // Takes the keyword and then reads everything up to the ")" in the expression state. The check
  // is stored as an assignment statement, so it keeps its place among the other statements. No
  // separator is read here.
  next();
  lex_enter_expression(ctx);
  expect('(');
  expr_node *e = exp();
  expect(',');
  const char *message = expect_name();
  expect(')');
  lex_pop_state(ctx);
  lang_new_assignment_statement(ctx, expr_new_assert(ctx, e, message));
}

void parser::statement_anywhere() {
  int t = peek();
  if (t == ENTRY) {
    next();
    lang_set_entry_symbol(ctx, paren_name(), false);
  } else if (t == ASSERT_K) {
    // At this level the ")" completes an ASSERT, while inside a section body statement() also asks
    // for a separator.
    assert_statement();
  } else if (assignment_start(t)) {
    assignment();
    separator();
  } else {
    error();
  }
}

// The binary operator of a compound assignment, '=' for a plain one, or 0.
int assignment_operator(int token) {
  // The order must match the numbering of the compound assignment tokens from PLUSEQ to XOREQ,
  // since the token's distance from PLUSEQ is the index: PLUSEQ itself gives 0 and so '+'.
  static const int codes[] = {'+', '-', '*', '/', LSHIFT, RSHIFT, '&', '|', '^'};
  if (token == '=') return '=';
  if (token >= PLUSEQ && token <= XOREQ) return codes[token - PLUSEQ];
  return 0;
}

// NAME has been taken; its assignment operator is the lookahead.
// Takes the NAME in front; reads "NAME op exp;" when an assignment operator
// follows, otherwise leaves the NAME as the last token taken.
bool parser::name_starts_assignment() {
  next();
  script_token_value name = value;
  if (assignment_operator(peek()) != 0) {
    assignment_after_name(name.name);
    separator();
    return true;
  }
  // On false the name is in `value` and the token after it is the lookahead, which is the state
  // that section() and input_section_spec_no_keep start from.
  value = name;
  return false;
}

void parser::assignment_after_name(const char *name) {
  // The operator is taken first, so the lookahead is empty when mustbe_exp changes the state.
  int code = assignment_operator(next());
  if (code == 0) error();
  expr_node *e = mustbe_exp();
  // A compound form is spelled out: "x += 4" is stored as x = x + 4.
  if (code != '=') e = expr_new_binary(ctx, code, expr_new_name(ctx, NAME, name), e);
  lang_new_assignment_statement(ctx, expr_new_assign(ctx, name, e, false));
}

void parser::assignment() {
  int t = next();
  if (t == NAME) {
    assignment_after_name(value.name);
    return;
  }
  if (t != HIDDEN && t != PROVIDE && t != PROVIDE_HIDDEN) error();
  expect('(');
  const char *name = expect_name();
  // Only a plain "=" is allowed inside HIDDEN and PROVIDE, no compound operator.
  expect('=');
  expr_node *e = mustbe_exp();
  expect(')');
  if (t == HIDDEN) lang_new_assignment_statement(ctx, expr_new_assign(ctx, name, e, true));
  else lang_new_assignment_statement(ctx, expr_new_provide(ctx, name, e, t == PROVIDE_HIDDEN));
}

// INCLUDE has been taken: the file's text is read next, up to its END.
void parser::open_include() {
  const char *name = expect_name();
  // The driver's opener may replace `name` with the path it found, and that name is then the one
  // recorded for the file.
  FILE *stream = ctx.driver.open_command_file != nullptr
                     ? ctx.driver.open_command_file(ctx.driver.context, name, &name)
                     : fopen(name, "r");
  if (stream == nullptr) report_message(ctx.messages, "%F%P: cannot open linker script file %s: %E\n", name);
  lex_push_input_file(ctx, stream, name, ctx.lex.sysrooted);
  // The entry just pushed, at depth - 1, keeps the stream that was opened here.
  ctx.lex.include_stack[ctx.lex.include_depth - 1].opened = stream;
}

// MEMORY.

void parser::memory() {
  next();
  expect('{');
  memory_spec_list();
  expect('}');
}

void parser::memory_spec_list() {
  for (;;) {
    int t = peek();
    // Commas between regions are skipped wherever they stand, even several in a row.
    if (t == ',') {
      next();
      continue;
    }
    if (t == INCLUDE) {
      next();
      open_include();
      nest();
      memory_spec_list();
      --nesting;
      expect(END);
      continue;
    }
    if (t != NAME) return;
    next();
    // Looked up by name with creation asked for, so the fields below are filled in on the region
    // itself.
    lang_memory_region_type *region = lang_find_memory_region(ctx, value.name, true);
    if (accept('(')) {
      do {
        // A "!" applies only to the attribute word right after it.
        bool negated = accept('!');
        lang_parse_region_attributes(ctx, region, expect_name(), negated);
      } while (peek() != ')');
      next();
    }
    expect(':');
    expect(ORIGIN);
    expect('=');
    region->origin_exp = mustbe_exp();
    // The value is computed as soon as it has been read, while the expression is kept beside it.
    // LENGTH below is handled the same way.
    region->origin = expr_eval_address(ctx, region->origin_exp, 0, "origin");
    accept(',');
    expect(LENGTH);
    expect('=');
    region->length_exp = mustbe_exp();
    region->length = expr_eval_int(ctx, region->length_exp, nullptr, ~(uint64_t)0, "length");
    // Reading the length scanned one token too far by expression rules. If that was the next
    // region's name, it has to be scanned again as script.
    backup_name_lookahead();
  }
}

// SECTIONS.

void parser::sections() {
  next();
  expect('{');
  sec_or_group_p1('}');
  expect('}');
}

// end_token is "}" for SECTIONS and GROUP and END for an included file. It is left for the caller
// to take, and at the end of the input the caller's expect then reports the error.
void parser::sec_or_group_p1(int end_token) {
  for (;;) {
    int t = peek();
    if (t == end_token || t == 0) return;
    switch (t) {
      case NAME:
        // A NAME starts a section unless an assignment operator follows.
        if (!name_starts_assignment()) section();
        break;
      case OVERLAY: overlay(); break;
      case GROUP: group_in_sections(); break;
      case INCLUDE: {
        next();
        open_include();
        nest();
        sec_or_group_p1(END);
        --nesting;
        expect(END);
        break;
      }
      default: statement_anywhere(); break;
    }
  }
}

// "(" exp ")", or nothing unless the keyword comes first.
expr_node *parser::paren_exp() {
  // Does not switch the lexer state as mustbe_exp does, so callers must already be in the
  // expression state.
  expect('(');
  expr_node *e = exp();
  expect(')');
  return e;
}
expr_node *parser::keyword_paren_exp(int keyword) { return accept(keyword) ? paren_exp() : nullptr; }

// The type in parentheses after a section's address; the "(" is taken.
void parser::atype_after_paren(section_header &h) {
  int t = next();
  switch (t) {
    // An empty "()" is accepted and leaves the section normal.
    case ')': return;
    case NOLOAD: h.type = noload_section; break;
    // The four keywords are different words for one type here.
    case DSECT: case COPY: case INFO: case OVERLAY: h.type = noalloc_section; break;
    case READONLY:
      h.type = readonly_section;
      // READONLY may carry a type of its own, "READONLY (TYPE = n)", and then becomes the typed
      // variant.
      if (accept('(')) {
        expect(TYPE);
        expect('=');
        h.type_exp = exp();
        expect(')');
        h.type = typed_readonly_section;
      }
      break;
    case TYPE:
      expect('=');
      h.type_exp = exp();
      h.type = type_section;
      break;
    default: error();
  }
  expect(')');
}

// An output section's or a group's address and type, with the colon.
parser::section_header parser::opt_exp_with_type() {
  section_header h;
  int t = peek();
  if (t == BIND) {
    next();
    h.address = paren_exp();
    if (accept(BLOCK)) paren_exp();  // read and dropped
    if (accept('(')) atype_after_paren(h);
  } else if (t == '(') {
    next();
    // "(" starts the type, or an address in parentheses.
    t = peek();
    // The token behind the "(" settles the meaning: ".bss (NOLOAD) :" gives a type and ".bss
    // (0x1000) :" an address.
    if (t == ')' || t == NOLOAD || t == DSECT || t == COPY || t == INFO || t == OVERLAY || t == READONLY ||
        t == TYPE) {
      atype_after_paren(h);
    } else {
      // The bracket has been taken, so exp starts with it open. An address such as "(0x1000) + 16"
      // is thus read as a whole and does not stop at the ")".
      h.address = exp(true);
      if (accept('(')) atype_after_paren(h);
    }
  } else if (t != ':') {
    // A bare address ends at the colon or at the "(" of a type, as in ".bss 0x2000 (NOLOAD) :".
    h.address = exp();
    if (accept('(')) atype_after_paren(h);
  }
  expect(':');
  return h;
}

// The section's NAME has been taken (in `value`); the lookahead after it was
// read in the enclosing state, the rest of the header is an expression.
void parser::section() {
  // Saved at once, because the tokens of the header overwrite `value`.
  const char *name = value.name;
  lex_enter_expression(ctx);
  section_header h = opt_exp_with_type();
  // Each of these parts is optional, but their order is fixed. A part out of turn is not
  // recognised and fails at the test for "{".
  expr_node *at = keyword_paren_exp(AT);
  expr_node *align = keyword_paren_exp(ALIGN_K);
  int align_with_input = accept(ALIGN_WITH_INPUT) ? ALIGN_WITH_INPUT : 0;
  expr_node *subalign = keyword_paren_exp(SUBALIGN);
  int constraint = 0;
  int t = peek();
  if (t == ONLY_IF_RO || t == ONLY_IF_RW || t == SPECIAL) {
    next();
    constraint = t;
  }
  lex_pop_state(ctx);
  // The brace is read as the header's lookahead; the body has its own state.
  if (peek() != '{') error();
  // Entered while the brace is still the lookahead, so the first token of the body is already
  // scanned by the body's rules when next() takes the brace.
  lex_enter_section_body(ctx);
  // Opened before the body is read, so that the statements made there belong to this section.
  // lang_end_output_section below closes it once region, headers and fill are known.
  lang_begin_output_section(ctx, name, h.address, h.type, h.type_exp, align, subalign, at, constraint,
                            align_with_input);
  next();
  statement_list_opt();
  expect('}');
  // The closing brace has been taken and nothing read beyond it, so the region and what follows
  // are scanned by the enclosing rules.
  lex_pop_state(ctx);
  const char *region = memspec_opt();
  const char *lma_region = memspec_at_opt();
  lang_output_section_phdr_list *phdrs = phdr_opt();
  fill_type *fill = fill_opt();
  // A fill is an expression, so the next section's name may have been scanned by expression rules
  // while looking for its end.
  backup_name_lookahead();
  lang_end_output_section(ctx, fill, region, phdrs, lma_region);
  accept(',');
}

lang_output_section_phdr_list *parser::phdr_opt() {
  lang_output_section_phdr_list *list = nullptr;
  // Each ":name" adds one header, so a section may be placed in several.
  while (peek() == ':') {
    next();
    auto *p = static_cast<lang_output_section_phdr_list *>(lang_obstack_alloc(ctx, sizeof *list));
    p->name = expect_name();
    p->used = false;
    p->next = list;  // the last written comes first
    list = p;
  }
  return list;
}

void parser::overlay() {
  next();
  lex_enter_expression(ctx);
  expr_node *address = nullptr;
  if (peek() != ':') address = exp();
  expect(':');
  bool nocrossrefs = accept(NOCROSSREFS);
  expr_node *at = keyword_paren_exp(AT);
  expr_node *subalign = keyword_paren_exp(SUBALIGN);
  // The brace is already the lookahead by now, because the optional parts before it were looked
  // for in the expression state.
  lex_pop_state(ctx);
  expect('{');
  lang_begin_overlay(ctx, address, subalign);
  while (peek() == NAME) {
    next();
    const char *name = value.name;
    // Entered before the "{" is read, since the member's name is the last token taken. A member
    // has no address or region of its own here, only program headers and a fill.
    lex_enter_section_body(ctx);
    lang_begin_overlay_section(ctx, name);
    expect('{');
    statement_list_opt();
    expect('}');
    lex_pop_state(ctx);
    lang_output_section_phdr_list *phdrs = phdr_opt();
    fill_type *fill = fill_opt();
    backup_name_lookahead();
    lang_end_overlay_section(ctx, fill, phdrs);
    accept(',');
  }
  expect('}');
  const char *region = memspec_opt();
  const char *lma_region = memspec_at_opt();
  lang_output_section_phdr_list *phdrs = phdr_opt();
  fill_type *fill = fill_opt();
  backup_name_lookahead();
  // The load address and the cross-reference flag from the header are handed over only now,
  // together with the region and fill written after the closing brace.
  lang_end_overlay(ctx, at, nocrossrefs, fill, region, phdrs, lma_region);
  accept(',');
}

void parser::group_in_sections() {
  // The group's address becomes a "." assignment in front of its members, which are then read by
  // the same loop as the rest of SECTIONS.
  next();
  lex_enter_expression(ctx);
  expr_node *address = opt_exp_with_type().address;  // a type is read and dropped
  lex_pop_state(ctx);
  // Without an address there is nothing to give "."; the group is kept as a
  // plain list of sections.
  if (address != nullptr)
    lang_new_assignment_statement(ctx, expr_new_assign(ctx, ".", address, false));
  else
    report_message(ctx.messages, "%P:%pS: warning: GROUP without an address; its sections are placed as they come\n",
                   nullptr);
  expect('{');
  // Groups call the list reader again, so their depth counts towards the nesting limit.
  nest();
  sec_or_group_p1('}');
  --nesting;
  expect('}');
}

void parser::statement_list_opt() {
  while (peek() != '}' && peek() != 0 && peek() != END) statement();
}

void parser::statement() {
  int t = peek();
  switch (t) {
    case ';': next(); return;
    case CREATE_OBJECT_SYMBOLS: next(); lang_new_marker_statement(ctx, lang_object_symbols_statement_enum); return;
    case CONSTRUCTORS: next(); lang_new_marker_statement(ctx, lang_constructors_statement_enum); return;
    case QUAD: case SQUAD: case LONG: case SHORT: case BYTE: {
      next();
      expect('(');
      expr_node *e = mustbe_exp();
      expect(')');
      // The keyword token is passed on, since it tells which kind of data was written.
      lang_new_data_statement(ctx, t, e);
      return;
    }
    case ASCIZ: next(); lang_new_string_data(ctx, expect_name()); return;
    case FILL: {
      next();
      expect('(');
      fill_type *fill = fill_exp();
      expect(')');
      lang_new_fill_statement(ctx, fill);
      return;
    }
    case LINKER_VERSION: next(); lang_linker_version_string(ctx); return;
    case ASSERT_K:
      assert_statement();
      separator();
      return;
    case INCLUDE: {
      next();
      open_include();
      nest();
      statement_list_opt();
      --nesting;
      expect(END);
      return;
    }
    case SORT_BY_NAME: {
      // SORT_BY_NAME(CONSTRUCTORS), or a sorted input-section spec.
      next();
      expect('(');
      if (peek() == CONSTRUCTORS) {
        next();
        expect(')');
        // This is one switch for the whole link, not a property of this statement.
        ctx.lang.sort_constructors = true;
        lang_new_marker_statement(ctx, lang_constructors_statement_enum);
        return;
      }
      wildcard_spec file = wmr_from(next());
      expect(')');
      // Set after the pattern is read, because wmr_from gives its own order. A REVERSE inside
      // keeps its reversed mark.
      file.sorted = by_name;
      expect('(');
      section_spec_type *list = section_name_list();
      expect(')');
      lang_new_wild_statement(ctx, &file, list, false);
      return;
    }
    case HIDDEN: case PROVIDE: case PROVIDE_HIDDEN:
      assignment();
      separator();
      return;
    case NAME: {
      // An assignment when an assignment operator follows the name.
      if (name_starts_assignment()) return;
      // input_section_spec_no_keep takes its first token from here and the name from `value`, so
      // both must describe the NAME.
      last_taken = NAME;
      input_section_spec_no_keep(false);
      return;
    }
    default: input_section_spec(); return;
  }
}


void parser::input_section_spec() {
  if (accept(KEEP)) {
    expect('(');
    // Takes the token that the description starts with, as the called method expects.
    next();
    input_section_spec_no_keep(true);
    expect(')');
    return;
  }
  next();
  input_section_spec_no_keep(false);
}

// Called with the first token of the input-section description already taken.
void parser::input_section_spec_no_keep(bool keep) {
  // Saved first, since every token taken below overwrites last_taken.
  int first = last_taken;
  flag_info *flags = nullptr;
  if (first == INPUT_SECTION_FLAGS) {
    flags = sect_flags();
    first = next();
  }
  // A name without a bracket stands for a whole file. The null section list carries that meaning.
  if (first == NAME && peek() != '(') {
    wildcard_spec file{value.name, nullptr, flags, none_sort, false};
    lang_new_wild_statement(ctx, &file, nullptr, keep);
    return;
  }
  if (first == '[') {
    section_spec_type *list = section_name_list();
    expect(']');
    // The "[...]" form names sections but no file. A file spec is passed only when there are
    // section flags to carry.
    wildcard_spec file{nullptr, nullptr, flags, none_sort, false};
    lang_new_wild_statement(ctx, flags != nullptr ? &file : nullptr, list, keep);
    return;
  }
  wildcard_spec file = filename_spec_from(first);
  // Set afterwards, because filename_spec_from returns a fresh spec whose flag list is null.
  file.section_flag_list = flags;
  expect('(');
  section_spec_type *list = section_name_list();
  expect(')');
  lang_new_wild_statement(ctx, &file, list, keep);
}

flag_info *parser::sect_flags() {
  expect('(');
  flag_info_list *list = nullptr;
  do {
    const char *name = expect_name();
    auto *f = static_cast<flag_info_list *>(lang_obstack_alloc(ctx, sizeof(flag_info_list)));
    // A leading "!" asks for the flag to be absent: "!SHF_WRITE" is stored as SHF_WRITE with
    // `with` false.
    f->with = name[0] != '!';
    f->name = f->with ? name : name + 1;
    f->valid = false;
    f->next = list;  // reverse of written order
    list = f;
  } while (accept('&'));
  expect(')');
  auto *info = static_cast<flag_info *>(lang_obstack_alloc(ctx, sizeof(flag_info)));
  *info = flag_info{list, 0, 0, false};
  return info;
}

wildcard_spec parser::wme_from(int first) {
  // `first` must be the token just taken, because the pattern's text is read from `value`.
  // EXCLUDE_FILE(...) comes before the pattern and may list several names without commas.
  wildcard_spec w{nullptr, nullptr, nullptr, none_sort, false};
  if (first == EXCLUDE_FILE) {
    expect('(');
    do {
      auto *n = static_cast<name_list_type *>(lang_obstack_alloc(ctx, sizeof(name_list_type)));
      n->name = expect_name();
      n->next = w.exclude_name_list;  // reverse of written order
      w.exclude_name_list = n;
    } while (peek() == NAME);
    expect(')');
    first = next();
  }
  if (first != NAME) error();
  w.name = value.name;
  return w;
}

wildcard_spec parser::wmr_from(int first) {
  // REVERSE(x) alone means sorted by name in descending order. Without it the pattern stays
  // unsorted.
  if (first != REVERSE) return wme_from(first);
  expect('(');
  wildcard_spec w = wme_from(next());
  expect(')');
  w.sorted = by_name;
  w.reversed = true;
  return w;
}

wildcard_spec parser::filename_spec_from(int first) {
  if (first == SORT_BY_NAME || first == SORT_NONE) {
    expect('(');
    wildcard_spec w = wmr_from(next());
    expect(')');
    w.sorted = first == SORT_BY_NAME ? by_name : by_none;
    // SORT_NONE also cancels a REVERSE written inside it.
    if (first == SORT_NONE) w.reversed = false;
    return w;
  }
  if (first == REVERSE) {
    expect('(');
    // REVERSE(SORT_BY_NAME(x)) and REVERSE(x) give the same result.
    if (accept(SORT_BY_NAME)) {
      expect('(');
      wildcard_spec w = wme_from(next());
      expect(')');
      expect(')');
      w.sorted = by_name;
      w.reversed = true;
      return w;
    }
    wildcard_spec w = wme_from(next());
    expect(')');
    w.sorted = by_name;
    w.reversed = true;
    return w;
  }
  return wme_from(first);
}

section_spec_type *parser::section_name_list() {
  section_spec_type *list = nullptr;
  for (;;) {
    // At least one pattern is required. Commas are optional, and a token that cannot start a
    // pattern, including the end of the input, is a syntax error, so the loop cannot run on.
    section_spec_type *spec = section_name_spec_from(next());
    spec->next = list;  // reverse of written order
    list = spec;
    accept(',');
    int t = peek();
    if (t == ')' || t == ']') return list;
  }
}

section_spec_type *parser::section_name_spec_from(int first) {
  wildcard_spec w{};
  auto inner = [&](int outer) {
    expect('(');
    int t = next();
    // Two sort keywords combine only for name and alignment. SORT_BY_NAME(SORT_BY_ALIGNMENT(x))
    // gives by_name_alignment, the other order gives by_alignment_name, and the same keyword twice
    // counts once.
    if ((t == SORT_BY_NAME || t == SORT_BY_ALIGNMENT) && (outer == SORT_BY_NAME || outer == SORT_BY_ALIGNMENT)) {
      expect('(');
      w = wmr_from(next());
      expect(')');
      if (outer == t) w.sorted = outer == SORT_BY_NAME ? by_name : by_alignment;
      else w.sorted = outer == SORT_BY_NAME ? by_name_alignment : by_alignment_name;
    } else {
      bool reversed = t == REVERSE;
      w = wmr_from(t);
      // A REVERSE under a sort keyword only turns the order round. The order itself comes from the
      // outer keyword, which replaces the one wmr_from set.
      w.reversed = reversed || w.reversed;
      switch (outer) {
        case SORT_BY_NAME: w.sorted = by_name; break;
        case SORT_BY_ALIGNMENT: w.sorted = by_alignment; break;
        case SORT_NONE: w.sorted = by_none; break;
        case SORT_BY_INIT_PRIORITY: w.sorted = by_init_priority; break;
      }
    }
    expect(')');
  };
  switch (first) {
    case SORT_BY_NAME: case SORT_BY_ALIGNMENT: case SORT_NONE: case SORT_BY_INIT_PRIORITY: inner(first); break;
    case REVERSE: {
      expect('(');
      int t = next();
      if (t == SORT_BY_NAME || t == SORT_BY_INIT_PRIORITY) {
        expect('(');
        w = wme_from(next());
        expect(')');
        w.sorted = t == SORT_BY_NAME ? by_name : by_init_priority;
      } else {
        // REVERSE without an inner sort keyword sorts by name.
        w = wme_from(t);
        w.sorted = by_name;
      }
      w.reversed = true;
      expect(')');
      break;
    }
    default: w = wme_from(first); break;
  }
  auto *spec = static_cast<section_spec_type *>(lang_obstack_alloc(ctx, sizeof(section_spec_type)));
  // Clears the link as well, which section_name_list sets when it adds the entry to its list.
  memset(spec, 0, sizeof *spec);
  spec->name = w.name;
  spec->exclude_name_list = w.exclude_name_list;
  spec->sorted = w.sorted;
  spec->reversed = w.reversed;
  return spec;
}

// PHDRS.

void parser::phdrs() {
  static const struct {
    const char *name;
    uint64_t value;
  } types[] = {{"PT_NULL", 0}, {"PT_LOAD", 1}, {"PT_DYNAMIC", 2}, {"PT_INTERP", 3}, {"PT_NOTE", 4},
               {"PT_SHLIB", 5}, {"PT_PHDR", 6}, {"PT_TLS", 7}, {"PT_GNU_EH_FRAME", 0x6474e550},
               {"PT_GNU_STACK", 0x6474e551}, {"PT_GNU_RELRO", 0x6474e552}, {"PT_GNU_PROPERTY", 0x6474e553}};
  next();
  expect('{');
  while (peek() == NAME) {
    next();
    const char *name = value.name;
    lex_enter_expression(ctx);
    expr_node *type = exp();
    // A type that is a single name is looked up in the table rather than as a symbol. Other
    // expressions, such as a plain number, are kept as written.
    if (type->kind == EXPR_NAME && type->code == NAME) {
      const char *written = type->name.name;
      uint64_t number = 0;
      bool known = false;
      for (const auto &t : types)
        if (strcmp(t.name, written) == 0) {
          number = t.value;
          known = true;
        }
      if (!known) {
        script_location where{type->file, type->line};
        report_message(ctx.messages, "%X%P:%pS: unknown phdr type `%s' (try integer literal)\n", &where, written);
      }
      // An unknown name has been reported and goes on as type 0, so the rest of the script is
      // still read.
      type = expr_new_int(ctx, number);
    }
    bool filehdr = false, phdrs_flag = false;
    expr_node *at = nullptr, *flags = nullptr;
    // Attributes may come in any order, and a repeated one replaces the earlier value. The first
    // token that is neither AT nor a NAME ends them.
    for (;;) {
      int t = peek();
      if (t == AT) {
        next();
        expect('(');
        at = exp();
        expect(')');
      } else if (t == NAME) {
        next();
        const char *q = value.name;
        expr_node *v = nullptr;
        if (accept('(')) {
          v = exp();
          expect(')');
        }
        // FILEHDR and PHDRS must stand alone and FLAGS needs its argument. Anything else is
        // reported.
        if (strcmp(q, "FILEHDR") == 0 && v == nullptr) filehdr = true;
        else if (strcmp(q, "PHDRS") == 0 && v == nullptr) phdrs_flag = true;
        else if (strcmp(q, "FLAGS") == 0 && v != nullptr) flags = v;
        else report_message(ctx.messages, "%X%P:%pS: PHDRS syntax error at `%s'\n", nullptr, q);
      } else {
        break;
      }
    }
    // The ";" is already the lookahead, and the name of the next header is scanned only after
    // this, by the enclosing rules.
    lex_pop_state(ctx);
    expect(';');
    lang_new_program_header(ctx, name, type, filehdr, phdrs_flag, at, flags);
  }
  expect('}');
}

// Version scripts and dynamic lists.

void parser::version() {
  // Entered while the VERSION keyword is still the lookahead, so that the brace behind it is the
  // first token scanned by the version rules.
  lex_enter_version_start(ctx);
  next();
  expect('{');
  vers_nodes('}');
  expect('}');
  lex_pop_state(ctx);
}

void parser::vers_nodes(int end_token) {
  // At least one node is required, so an empty version script is an error.
  do {
    vers_node();
  } while (peek() != end_token && peek() != 0);
}

void parser::vers_node() {
  const char *name = nullptr;
  if (peek() == VERS_TAG) {
    next();
    name = value.name;
  }
  expect('{');
  version_pattern *globals = nullptr, *locals = nullptr;
  vers_tag(&globals, &locals);
  expect('}');
  version_dependency *deps = nullptr;
  // Only a named node may list the versions it depends on, as in "V2 { ... } V1;". After an
  // unnamed one the ";" must follow directly.
  if (name != nullptr)
    while (peek() == VERS_TAG) {
      next();
      deps = version_add_dependency(ctx, deps, value.name);
    }
  expect(';');
  version_register_node(ctx, name, version_new_node(ctx, globals, locals), deps);
}

// One pattern, or an extern block of patterns, into *list. A "global" or
// "local" followed by ":" is a label when labels are allowed here: then it is
// taken with its colon and its token returned; otherwise 0.
int parser::vers_item(version_pattern **list, bool labels) {
  // Taken from the shared state, so patterns inside an extern block get that block's language.
  const char *language = ctx.versions.current_language;
  int t = next();
  switch (t) {
    case VERS_IDENTIFIER: *list = version_new_pattern(ctx, *list, value.name, language, false); return 0;
    case NAME: *list = version_new_pattern(ctx, *list, value.name, language, true); return 0;
    case GLOBAL:
    case LOCAL:
      // Without a colon the word is an ordinary pattern, so symbols named "global" or "local" can
      // be listed.
      if (peek() == ':') {
        if (!labels) error();
        next();
        return t;
      }
      *list = version_new_pattern(ctx, *list, t == GLOBAL ? "global" : "local", language, false);
      return 0;
    case EXTERN: {
      // Only "extern" followed by a NAME opens a language block. Otherwise it is a pattern too.
      if (peek() != NAME) {
        *list = version_new_pattern(ctx, *list, "extern", language, false);
        return 0;
      }
      next();
      // Restored after the block, so nested blocks return to the outer language and not to none.
      const char *saved = ctx.versions.current_language;
      ctx.versions.current_language = value.name;
      expect('{');
      nest();
      // Patterns separated by ";", the last ";" optional.
      do {
        vers_item(list, false);
      } while (accept(';') && peek() != '}');
      --nesting;
      ctx.versions.current_language = saved;
      expect('}');
      return 0;
    }
    default: error();
  }
}

// Patterns each followed by ";" up to the closing brace, into *list.
void parser::vers_defns(version_pattern **list) {
  do {
    vers_item(list, false);
    expect(';');
  } while (peek() != '}');
}

// A node's body: patterns, or "global:" patterns and then "local:"
// patterns, or "local:" patterns alone.
void parser::vers_tag(version_pattern **globals, version_pattern **locals) {
  if (peek() == '}') return;
  // The first item is read into the globals, so patterns without a label count as global. If a
  // label comes back, no pattern was added.
  int label = vers_item(globals, true);
  if (label == 0) {
    expect(';');
    if (peek() != '}') vers_defns(globals);
    return;
  }
  version_pattern **list = label == GLOBAL ? globals : locals;
  for (bool first = true;; first = false) {
    // "local:" may follow the global patterns, once there is one.
    int next_label = vers_item(list, label == GLOBAL && !first);
    if (next_label == LOCAL) {
      label = LOCAL;
      list = locals;
      first = true;
      // The label is followed at once by its first pattern, so "local:" cannot be empty. No
      // further labels are allowed after it.
      next_label = vers_item(list, false);
    }
    if (next_label != 0) error();
    expect(';');
    if (peek() == '}') return;
  }
}

void parser::dynamic_list_nodes() {
  do {
    expect('{');
    version_pattern *patterns = nullptr;
    vers_defns(&patterns);
    expect('}');
    expect(';');
    // Each block is appended to the list chosen by whoever started the parse, so several blocks
    // add up.
    dynamic_list_append(ctx, ctx.versions.dynamic_list_target, patterns);
  } while (peek() != 0);
}

// Section-ordering scripts.

void parser::section_ordering_list() {
  while (peek() != 0) {
    if (peek() == NAME) {
      next();
      const char *name = value.name;
      // The token behind the name tells a section, with ":", from an assignment. Anything else
      // fails in assignment_after_name.
      int after = peek();
      if (after == ':') {
        next();
        // The colon has just been taken, so the opening brace and the body are scanned by the
        // body's rules.
        lex_enter_section_body(ctx);
        lang_begin_output_section(ctx, name, nullptr, normal_section, nullptr, nullptr, nullptr, nullptr, 0, 0);
        expect('{');
        statement_list_opt();
        expect('}');
        lex_pop_state(ctx);
        lang_end_output_section(ctx, nullptr, "*default*", nullptr, nullptr);
        accept(',');
        continue;
      }
      assignment_after_name(name);
      separator();
      continue;
    }
    statement_anywhere();
  }
}

// MRI scripts.

void parser::mri_script_lines(int end_token) {
  // Each command must end its line. A blank line is an empty command, which leaves its NEWLINE for
  // the expect below.
  while (peek() != end_token && peek() != 0) {
    mri_script_command();
    expect(NEWLINE);
  }
}

void parser::mri_script_command() {
  int t = peek();
  if (t == NEWLINE) return;
  next();
  switch (t) {
    case CHIP:
      // The operands are read for their syntax and dropped.
      exp();
      if (accept(',')) exp();
      return;
    case NAME: report_message(ctx.messages, "%F%P: unrecognised keyword in MRI style script '%s'\n", value.name);
      return;
    case LIST: ctx.lang.map_filename = "-"; return;
    case ORDER:
      while (peek() == NAME || peek() == ',') {
        if (next() == NAME) mri_add_order(ctx, value.name);
      }
      return;
    case ENDWORD: return;
    case PUBLIC: {
      const char *name = expect_name();
      // Name and value may be separated by "=", by "," or by nothing. ALIGN and ALIGNMOD below
      // insist on one of the two.
      if (!accept('=')) accept(',');
      mri_add_public(ctx, name, exp());
      return;
    }
    case FORMAT: mri_set_format(ctx, expect_name()); return;
    case SECT: {
      const char *name = expect_name();
      if (!accept(',')) accept('=');
      mri_add_section(ctx, name, exp());
      return;
    }
    case ALIGN_K:
    case ALIGNMOD: {
      const char *name = expect_name();
      if (!accept('=')) expect(',');
      expr_node *e = exp();
      if (t == ALIGN_K) mri_add_align(ctx, name, e);
      else mri_add_alignmod(ctx, name, e);
      return;
    }
    case ABSOLUTE:
    case LOAD:
      do {
        const char *name = expect_name();
        if (t == ABSOLUTE) mri_add_only_load(ctx, name);
        else mri_add_load_file(ctx, name);
      } while (accept(','));
      return;
    case NAMEWORD: mri_set_output_name(ctx, expect_name()); return;
    case ALIAS: {
      const char *want = expect_name();
      expect(',');
      // The alias may be a name or a number. The unused one of the two is passed as null or 0.
      int k = next();
      if (k == NAME) mri_alias(ctx, want, value.name, 0);
      else if (k == INT) mri_alias(ctx, want, nullptr, (int)value.integer);
      else error();
      return;
    }
    case BASE: mri_set_base(ctx, exp()); return;
    case TRUNCATE:
      expect(INT);
      mri_truncate_command(ctx, value.integer);
      return;
    case CASE:
      while (peek() == NAME || peek() == ',') next();
      return;
    case EXTERN: extern_name_list(); return;
    case INCLUDE: {
      // The included lines end with END. The NEWLINE that mri_script_lines expects next is the one
      // after the INCLUDE itself.
      open_include();
      nest();
      mri_script_lines(END);
      --nesting;
      expect(END);
      return;
    }
    case START: lang_set_entry_symbol(ctx, expect_name(), false); return;
    default: error();
  }
}

}  // namespace

void script_syntax_error(script_context &ctx, const char *message) {
  // Says first why the file was read as a script at all, since the syntax error alone would puzzle
  // someone who passed a damaged object file.
  if (ctx.lex.input_treated_as_script)
    report_message(ctx.messages, "%P:%s: file format not recognized; treating as linker script\n",
                   lex_current_file_name(ctx));
  // Only depths whose name is known to be stored are used. Outside that range the message leaves
  // the context out.
  if (ctx.error_context_depth >= 1 && ctx.error_context_depth <= 19)
    report_message(ctx.messages, "%F%P:%pS: %s in %s\n", nullptr, message,
                   ctx.error_context[ctx.error_context_depth - 1]);
  else
    report_message(ctx.messages, "%F%P:%pS: %s\n", nullptr, message);
  // Keeps the promise of parser::error that control does not come back, even if report_message
  // returns.
  internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);
}

int yyparse(script_context &ctx) {
  // Every parse has its own lookahead and stacks, while the script state is shared through ctx.
  // Errors do not return, so the result is always 0.
  parser p{ctx};
  p.file();
  return 0;
}

int parse_script_file(script_context &ctx, FILE *stream, const char *name, parser_mode_type mode) {
  lex_push_input_file(ctx, stream, name, ctx.lex.sysrooted);
  // Must be set before yyparse reads the first token, which decides the grammar.
  ctx.lex.parser_mode = mode;
  return yyparse(ctx);
}

int parse_script_text(script_context &ctx, const char *text, const char *name, parser_mode_type mode) {
  lex_push_string(ctx, text, name, 1);
  ctx.lex.parser_mode = mode;
  return yyparse(ctx);
}

int parse_defsym(script_context &ctx, const char *text) {
  // The text is a single assignment that must reach the end of the input, so it needs no
  // separator.
  return parse_script_text(ctx, text, "--defsym", parser_mode_defsym);
}
