// The macro processor: collects .macro/.rept/.irp bodies, keeps the macro
// table, binds an invocation's arguments and produces the expansion text
// that the reader reads back as input.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "assembler/as.h"
#include "assembler/macro.h"
#include "support/char_class.h"

// Turns macro definitions and repeat blocks into expansion text. macro_begin must run first to
// create the table; macro_define then collects a body, parses the head and files the definition
// under its lower-cased name. macro_try_expand looks a statement up there, binds its arguments
// into the definition's own formals and has macro_substitute_body write the result.
// macro_expand_irp uses the same collector and substituter with one temporary formal and no
// definition. The alternate and MRI switches are read at each step, so the same text can scan
// differently once they change.
extern bool macro_alternate_option;

namespace {

// A required formal must end up with a non-empty argument. A vararg formal takes the rest of the
// statement, commas included, and ends the formal list.
enum formal_kind { FORMAL_PLAIN = 0, FORMAL_REQUIRED = 1, FORMAL_VARARG = 2 };
// Negative indexes mark formals that are not declared parameters. Positional binding skips them
// and keyword binding rejects them, so real formals must count up from 0.
inline constexpr int FORMAL_INDEX_QUALIFIER = -1;
inline constexpr int FORMAL_INDEX_NARG = -2;
inline constexpr int FORMAL_INDEX_LOCAL = -3;
inline constexpr unsigned LISTING_MACRO_EXPANSIONS = 0x40;

struct macro_formal {
  std::string name;
  std::string default_value;
  // Value bound by the latest invocation. It lives in the definition itself, so macro_try_expand
  // clears it before binding again. Empty means the default is used.
  std::string actual;
  int index = 0;
  formal_kind kind = FORMAL_PLAIN;
};

using formal_table = std::unordered_map<std::string, macro_formal *>;

// The vector owns the formals and keeps their order; the table merely points at them by name. A
// formal that is in the table alone, such as a LOCAL name, is not freed by the destructor and must
// be deleted by whoever added it.
struct formal_list {
  std::vector<macro_formal *> formals;
  formal_table table;
  ~formal_list() {
    for (macro_formal *f : formals) delete f;
  }
};

}  // namespace

struct macro_definition {
  std::string body;
  // Counts the formals written in the head and supplies their indexes. NARG and formals made for
  // one invocation are left out, so the vector can be longer than this.
  int formal_count = 0;
  formal_list formals;
  // Kept as a bare pointer, so the string must outlive the definition. Together with the line it
  // locates errors found later, during expansion.
  const char *file = nullptr;
  unsigned line = 0;
  std::string name;
  // Successful expansions of this macro so far; the value of \+, which is therefore 0 in the first
  // one.
  unsigned expansion_count = 0;
};

namespace {

std::unordered_map<std::string, macro_definition *> *macro_table;
// Successful expansions of all macros together; the value of \@. It stays the same throughout one
// expansion, so labels built from it match within a body and differ between bodies.
unsigned macro_expansion_count;
// Numbers the labels made for LOCAL names. It is never reset here, so no two expansions get the
// same label.
unsigned macro_local_count;

bool alternate() { return macro_alternate_option; }

// Macro names are stored and looked up through this, which makes them case-insensitive. Formal
// names do not pass through it and stay case-sensitive.
std::string lower(std::string text) {
  for (char &c : text) c = char(char_to_lower((unsigned char)c));
  return text;
}

size_t skip_blanks(size_t i, const std::string &text) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

// The comma is optional: blanks alone also separate items. One comma at most is taken, so in
// "a,,b" the second comma is left and yields an empty argument.
size_t skip_comma(size_t i, const std::string &text) {
  i = skip_blanks(i, text);
  if (i < text.size() && text[i] == ',') ++i;
  return skip_blanks(i, text);
}

// Leaves the name empty and the index unmoved when no name starts here; callers test for the empty
// name. In alternate mode one "&" directly after the name is consumed as a joiner.
size_t scan_name(size_t i, const std::string &text, std::string *name) {
  name->clear();
  if (i < text.size() && is_name_beginner(text[i])) {
    size_t start = i++;
    while (i < text.size() && is_part_of_name(text[i])) ++i;
    name->assign(text, start, i - start);
    if (alternate() && i < text.size() && text[i] == '&') ++i;
  }
  return i;
}

// Quoted pieces, concatenated: <...> in alternate or MRI mode, "..." and
// in alternate mode '...'.
size_t scan_quoted(size_t i, const std::string &text, std::string *out) {
  bool brackets = alternate() || mri_mode;
  while (i < text.size()) {
    char c = text[i];
    if (c == '<' && brackets) {
      // Brackets nest: <a<b>c> yields a<b>c, as only the outermost pair is dropped. "!" takes the
      // next character literally, so !> does not close anything.
      int depth = 1;
      ++i;
      while (i < text.size()) {
        if (text[i] == '!' && i + 1 < text.size()) {
          *out += text[i + 1];
          i += 2;
          continue;
        }
        if (text[i] == '<') ++depth;
        else if (text[i] == '>' && --depth == 0) break;
        *out += text[i++];
      }
      if (i < text.size()) ++i;
    } else if (c == '"' || (c == '\'' && alternate())) {
      char quote = c;
      ++i;
      while (i < text.size()) {
        if (alternate() && text[i] == '!' && i + 1 < text.size()) {
          *out += text[i + 1];
          i += 2;
          continue;
        }
        if (text[i] == quote) {
          // A quote after an odd number of backslashes is escaped and stays in the text. After an
          // even number the backslashes pair up among themselves and the quote counts: \"
          // continues the string, \\" ends it.
          size_t backslashes = 0;
          while (backslashes < out->size() && (*out)[out->size() - 1 - backslashes] == '\\') ++backslashes;
          if (backslashes % 2 == 0) {
            // A doubled quote stands for one quote character, so "a""b" yields a"b.
            if (i + 1 < text.size() && text[i + 1] == quote) {
              *out += quote;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
        }
        *out += text[i++];
      }
    } else {
      break;
    }
  }
  return i;
}

// Evaluates the expression of an alternate-mode "%expr" argument.
size_t scan_percent_expression(size_t i, const std::string &text, std::string *out) {
  std::string copy = text.substr(i);
  // The expression parser reads through the global input cursor, so the text is copied and
  // temp_ilp points the cursor at the copy. The distance the cursor moved tells how much was used,
  // and must be taken before restore_ilp puts the old input back.
  char *start = notes_strdup(copy.c_str());
  temp_ilp(start);
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  size_t used = size_t(line_scan_cursor - start);
  restore_ilp();
  // The error does not stop the scan: the number in the expression is still written, so binding
  // goes on with the following arguments.
  if (e.op != OP_CONSTANT) quisk_error("%% operator needs absolute expression");
  *out += std::to_string(long(e.add_number));
  return i + used;
}

// Reads one argument and stops before its separator, which the caller skips. At the end of the
// text, or directly at a comma, the result is empty; that is how an omitted argument reaches its
// default.
size_t scan_argument(size_t i, const std::string &text, std::string *out) {
  out->clear();
  i = skip_blanks(i, text);
  if (i >= text.size()) return i;
  bool brackets = alternate() || mri_mode;
  char c = text[i];
  // A radix letter and a quote, as in h'1f, begin a number. Without this case the quote would be
  // taken for the start of a string and could swallow the following arguments.
  if (i + 1 < text.size() && strchr("BDHQbdhq", c) != nullptr && text[i + 1] == '\'') {
    while (i < text.size() && strchr(" \t\"(),;", text[i]) == nullptr &&
           !(brackets && (text[i] == '<' || text[i] == '>')))
      *out += text[i++];
  } else if (c == '"' || (c == '\'' && alternate())) {
    // Alternate mode puts double quotes back around the value, so 'ab' is passed on as "ab".
    // Otherwise the quotes are stripped.
    if (alternate()) {
      *out += '"';
      i = scan_quoted(i, text, out);
      *out += '"';
    } else {
      i = scan_quoted(i, text, out);
    }
  } else if (c == '<' && brackets) {
    i = scan_quoted(i, text, out);
  } else if (c == '%' && alternate()) {
    i = scan_percent_expression(i + 1, text, out);
  } else {
    // Closing brackets still awaited, innermost last. While some are open blanks do not end the
    // argument, but a comma does: "(1 + 2),x" gives (1 + 2), whereas "(1,2)" is split at the
    // comma.
    std::string closers;
    while (i < text.size()) {
      char d = text[i];
      if ((d == ' ' || d == '\t') && closers.empty()) break;
      if (d == ',' || (brackets && d == '<')) break;
      if (d == '(') closers += ')';
      else if (d == '[') closers += ']';
      else if (!closers.empty() && d == closers.back()) closers.pop_back();
      if (d == '"' || d == '\'') {
        // A quoted stretch is copied whole with its quotes, so blanks and commas inside it do not
        // split the argument. Without a closing quote it runs to the end of the text.
        size_t close = text.find(d, i + 1);
        if (close == std::string::npos) close = text.size() - 1;
        out->append(text, i, close - i + 1);
        i = close + 1;
        continue;
      }
      *out += d;
      ++i;
    }
  }
  return i;
}

// The word must be given in upper case, since only the text is converted. The character after it
// must not continue a name, so REP does not match the start of REPT.
bool word_at(const std::string &text, size_t i, const char *word) {
  size_t n = strlen(word);
  if (i + n > text.size()) return false;
  for (size_t k = 0; k < n; ++k)
    if (char_to_upper((unsigned char)text[i + k]) != (unsigned char)word[k]) return false;
  return i + n == text.size() || !is_part_of_name(text[i + n]);
}

void append_text(std::string *out, const char *format, long value) {
  char number[32];
  snprintf(number, sizeof number, format, value);
  *out += number;
}

// Formals and defaults of a definition's head; the index after them.
size_t parse_formals(macro_definition *definition, size_t i, const std::string &text) {
  i = skip_blanks(i, text);
  while (i < text.size()) {
    // Every formal that gets a name ends up in the vector, which then owns it. One without a name
    // ends the list and is deleted at once.
    auto *formal = new macro_formal;
    i = scan_name(i, text, &formal->name);
    if (formal->name.empty()) {
      delete formal;
      break;
    }
    i = skip_blanks(i, text);
    // MRI mode has no qualifiers, so a colon there is left for the caller to reject. An unknown or
    // missing qualifier is reported, but the formal stays plain and parsing goes on.
    if (!mri_mode && i < text.size() && text[i] == ':') {
      std::string qualifier;
      i = skip_blanks(i + 1, text);
      i = scan_name(i, text, &qualifier);
      if (qualifier == "req") {
        formal->kind = FORMAL_REQUIRED;
      } else if (qualifier == "vararg") {
        formal->kind = FORMAL_VARARG;
      } else if (!qualifier.empty()) {
        quisk_error_where(definition->file, definition->line,
                          "`%s' is not a valid parameter qualifier for `%s' in macro `%s'", qualifier.c_str(),
                          formal->name.c_str(), definition->name.c_str());
      } else {
        quisk_error_where(definition->file, definition->line, "Missing parameter qualifier for `%s' in macro `%s'",
                          formal->name.c_str(), definition->name.c_str());
      }
      i = skip_blanks(i, text);
    }
    if (i < text.size() && text[i] == '=') {
      i = scan_argument(i + 1, text, &formal->default_value);
      i = skip_blanks(i, text);
      if (formal->kind == FORMAL_REQUIRED) {
        formal->default_value.clear();
        quisk_warning_where(definition->file, definition->line,
                            "Pointless default value for required parameter `%s' in macro `%s'",
                            formal->name.c_str(), definition->name.c_str());
      }
    }
    // On a duplicate name the table keeps the first formal. The second still takes an index and a
    // place in the vector, so later positions do not shift and it is freed with the rest.
    if (!definition->formals.table.emplace(formal->name, formal).second)
      quisk_error_where(definition->file, definition->line, "A parameter named `%s' already exists for macro `%s'",
                        formal->name.c_str(), definition->name.c_str());
    formal->index = definition->formal_count++;
    definition->formals.formals.push_back(formal);
    if (formal->kind == FORMAL_VARARG) break;
    size_t before = i;
    i = skip_comma(i, text);
    // A comma with nothing after it is handed back unread. For "a," the index returns to the
    // comma, and macro_define then finds text left over and reports a bad parameter list.
    if (i != before && i >= text.size()) {
      i = before;
      break;
    }
  }
  // NARG is looked up like a formal but holds the number of non-empty arguments, filled in at each
  // invocation. Its negative index keeps arguments from being bound to it.
  if (mri_mode) {
    auto *narg = new macro_formal;
    narg->name = "NARG";
    narg->index = FORMAL_INDEX_NARG;
    if (!definition->formals.table.emplace(narg->name, narg).second)
      quisk_error_where(definition->file, definition->line, "Reserved word `%s' used as parameter in macro `%s'",
                        narg->name.c_str(), definition->name.c_str());
    definition->formals.formals.push_back(narg);
  }
  return i;
}

// A formal's value for a name at i; names that are no formal are copied
// (with the character that introduced them for "&" and backslash forms).
size_t substitute_name(size_t i, const std::string &body, char kind, formal_table &table, std::string *out,
                       bool copy_unknown_plain) {
  std::string name;
  size_t after = scan_name(i, body, &name);
  auto found = table.find(name);
  if (found != table.end()) {
    const macro_formal *formal = found->second;
    *out += formal->actual.empty() ? formal->default_value : formal->actual;
    // In &name& the closing "&" belongs to the reference and is dropped, which lets text follow
    // directly: with x bound to ab, &x&cd becomes abcd.
    if (kind == '&' && after < body.size() && body[after] == '&') ++after;
    else if (kind == '\'' && !mri_mode && after < body.size() && body[after] == '\'') ++after;
    return after;
  }
  // An unknown name keeps its ampersands, so an ordinary expression such as a&b passes through
  // unchanged.
  if (kind == '&') {
    *out += '&';
    *out += name;
    if (after < body.size() && body[after] == '&') {
      *out += '&';
      ++after;
    }
  } else {
    // The backslash was skipped by the caller, so it is restored here; otherwise an escape such as
    // \n inside a string would lose it.
    if (!copy_unknown_plain) *out += '\\';
    *out += name;
  }
  return after;
}

}  // namespace

bool macros_defined_flag;

void macro_begin() {
  macro_table = new std::unordered_map<std::string, macro_definition *>;
  macros_defined_flag = false;
}

void macro_table_free() {
  if (macro_table == nullptr) return;
  for (auto &entry : *macro_table) delete entry.second;
  delete macro_table;
  macro_table = nullptr;
}

// Appends lines up to the matching end directive, which is consumed but not stored. Returns false
// if the input ends first, with the lines read so far left in the text. The words must be upper
// case, and start_word may be null when end_word is ENDR.
bool macro_collect_body(const char *start_word, const char *end_word, std::string *out, macro_line_getter get_line) {
  bool repetition = strcmp(end_word, "ENDR") == 0;
  unsigned line;
  quisk_top_location(&line);
  // The body opens with a line marker for the line after the directive, so positions in the
  // expansion refer to the place where the body was written.
  append_text(out, "\t.linefile %ld .\n", long(line) + 1);
  // Number of blocks open, the one being collected included. A nested opener raises it and its end
  // directive lowers it, so inner blocks are stored whole, to be handled when the expansion is
  // read.
  int depth = 1;
  for (;;) {
    size_t line_start = out->size();
    char ending = get_line(out);
    if (ending == 0) return false;
    size_t i = skip_blanks(line_start, *out);
    // Labels before the directive.
    for (;;) {
      std::string label;
      size_t after = scan_name(i, *out, &label);
      if (label.empty()) break;
      size_t colon = skip_blanks(after, *out);
      // A name counts as a label only with a colon behind it. Otherwise the index stays before the
      // name, which in MRI mode may itself be the directive.
      if (colon >= out->size() || (*out)[colon] != ':') break;
      i = skip_blanks(colon + 1, *out);
    }
    bool candidate = false;
    // Directives need a leading dot except in MRI mode, where the bare word is accepted too.
    if (i < out->size() && (*out)[i] == '.') {
      ++i;
      candidate = true;
    } else if (mri_mode) {
      candidate = true;
    }
    if (candidate) {
      static const char *const repeat_words[] = {"IREPC", "IREP", "IRPC", "REPT", "IRP", "REP"};
      bool opens = false;
      if (repetition) {
        for (const char *word : repeat_words) opens = opens || word_at(*out, i, word);
      } else {
        opens = word_at(*out, i, start_word);
      }
      if (opens) ++depth;
      if (word_at(*out, i, end_word)) {
        if (depth == 1) {
          // Cuts off the whole end line, including any labels in front of the directive.
          out->resize(line_start);
          if ((listing_flags & LISTING_MACRO_EXPANSIONS) != 0) listing_newline(nullptr);
          return true;
        }
        --depth;
      } else if (!repetition && word_at(*out, i, "LINEFILE")) {
        *out += ending;
        // A line marker inside a macro body is also carried out now, so locations reported during
        // collection follow it. s_line_marker reads through the global cursor, hence the switch to
        // a copy and back. The line ending was added beforehand because the operand includes it,
        // and the continue avoids adding it twice.
        std::string operand = out->substr(i + strlen("LINEFILE"));
        char *text = notes_strdup(operand.c_str());
        char *saved_cursor = line_scan_cursor;
        char *saved_limit = line_scan_limit;
        line_scan_cursor = text;
        line_scan_limit = text + operand.size();
        s_line_marker(0);
        line_scan_cursor = saved_cursor;
        line_scan_limit = saved_limit;
        continue;
      }
    }
    *out += ending;
  }
}

namespace {

std::string format_name_error(const char *format, const std::string &name) {
  char text[1024];
  snprintf(text, sizeof text, format, name.c_str());
  return text;
}

}  // namespace

// Returns the new definition, which the table owns, or null after reporting an error. With a label
// the label is the name and the operand holds just the formals, in parentheses or not; without one
// the name comes first in the operand.
macro_definition *macro_define(const char *operand, const char *label, macro_line_getter get_line) {
  auto *definition = new macro_definition;
  // Taken before the body is read, while the input still stands at the definition; collecting
  // moves the position on.
  definition->file = quisk_current_location(&definition->line);
  std::string head = operand;
  size_t i = skip_blanks(0, head);
  const char *error = nullptr;
  // The body is collected before the head is checked. A faulty head therefore still consumes the
  // lines up to ENDM, and they are not assembled as ordinary statements.
  if (!macro_collect_body("MACRO", "ENDM", &definition->body, get_line))
    error = "unexpected end of file in macro `%s' definition";
  if (label != nullptr) {
    definition->name = label;
    if (i < head.size() && head[i] == '(') {
      i = parse_formals(definition, i + 1, head);
      i = skip_blanks(i, head);
      if (i >= head.size() || head[i] != ')') {
        if (error == nullptr) error = "missing `)' after formals in macro definition `%s'";
      } else {
        i = skip_blanks(i + 1, head);
      }
    } else {
      i = parse_formals(definition, i, head);
    }
  } else {
    i = scan_name(i, head, &definition->name);
    if (definition->name.empty() && error == nullptr) error = "Missing macro name";
    size_t before_comma = skip_blanks(i, head);
    i = skip_comma(before_comma, head);
    // A plain "foo" goes through parse_formals too, which adds NARG in MRI mode. For "foo," the
    // index goes back to the comma, so the check below reports it.
    if (i == before_comma || i < head.size()) i = parse_formals(definition, i, head);
    else i = before_comma;
  }
  if (error == nullptr && i < head.size()) error = "Bad parameter list for macro `%s'";
  definition->name = lower(definition->name);
  if (error == nullptr) {
    // emplace does not replace an existing entry: on a duplicate the first macro stays in force
    // and the new definition is deleted below.
    if (!macro_table->emplace(definition->name, definition).second) error = "Macro `%s' was already defined";
    else macros_defined_flag = true;
  }
  if (error != nullptr) {
    // The finished text is passed as an argument of "%s", so a percent sign in it is not read as a
    // format.
    quisk_error_where(definition->file, definition->line, "%s",
                      format_name_error(error, definition->name).c_str());
    delete definition;
    return nullptr;
  }
  return definition;
}

const char *macro_definition_name(const macro_definition *definition) { return definition->name.c_str(); }
const char *macro_definition_file(const macro_definition *definition, unsigned *line) {
  *line = definition->line;
  return definition->file;
}

// Returns false if there is no such macro. The definition is deleted, so pointers from
// macro_define or macro_try_expand, and names taken from it, are invalid afterwards.
bool macro_purge_quiet(const char *name) {
  auto found = macro_table->find(lower(name));
  if (found == macro_table->end()) return false;
  delete found->second;
  macro_table->erase(found);
  return true;
}

void macro_purge(const char *name) {
  if (!macro_purge_quiet(name)) quisk_warning("Attempt to purge non-existing macro `%s'", name);
}

// Walks a body, replacing formals, \@, \+, \() and LOCAL names. A missing
// ")" is reported at its body line, or returned when there is no definition.
namespace {
// Appends one expansion to the output. With a definition, errors are reported at their body line
// and LOCAL is recognised; without one, as for irp, the first error is returned and LOCAL is
// ordinary text. Text already written stays in place in both cases.
const char *macro_substitute_body(const std::string &body, std::string *out, formal_table &table,
                                  const macro_definition *definition, int instance) {
  const char *error = nullptr;
  bool in_quote = false;
  // Line offset from the definition. The collected body begins with its line marker, so the first
  // real body line has offset 1, matching the line after the directive.
  unsigned lines = 0;
  std::vector<std::string> locals;
  bool plain_names = alternate() || mri_mode;
  size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '\\' && i + 1 < body.size()) {
      char next = body[i + 1];
      if (next == '&') {
        out->append("\\&");
        i += 2;
      } else if (next == '(') {
        // The text between the parentheses is copied without substitution. An empty \() just ends
        // a name: \x\()_end joins the value of x to _end.
        size_t close = body.find(')', i + 2);
        if (close == std::string::npos) {
          if (definition != nullptr) quisk_error_where(definition->file, definition->line + lines, "missing `)'");
          else if (error == nullptr) error = "missing `)'";
          out->append(body, i + 2, std::string::npos);
          i = body.size();
        } else {
          out->append(body, i + 2, close - (i + 2));
          i = close + 1;
        }
      } else if (next == '+') {
        append_text(out, "%ld", instance);
        i += 2;
      } else if (next == '@') {
        append_text(out, "%ld", long(macro_expansion_count));
        i += 2;
      } else if (mri_mode && char_has_class((unsigned char)next, CHAR_CLASS_ALNUM)) {
        // In MRI mode \1 means the formal with index 0. Letters continue after the digits, so \a
        // is number 10 and finds index 9.
        int wanted = (next >= '0' && next <= '9') ? next - '0' : char_to_lower((unsigned char)next) - 'a' + 10;
        for (auto &entry : table)
          if (entry.second->index + 1 == wanted) *out += entry.second->actual;
        i += 2;
      } else if (is_name_beginner(next)) {
        i = substitute_name(i + 1, body, '\'', table, out, false);
      } else {
        out->append(body, i, 2);
        if (next == '\n') ++lines;
        i += 2;
      }
      continue;
    }
    if (c == '&' && !mri_mode && i + 1 < body.size() && is_name_beginner(body[i + 1])) {
      i = substitute_name(i + 1, body, '&', table, out, true);
      continue;
    }
    if (c == '&' && mri_mode && i + 2 < body.size() && body[i + 1] == '&' && is_name_beginner(body[i + 2])) {
      i = substitute_name(i + 2, body, '\'', table, out, true);
      continue;
    }
    // Alternate and MRI mode replace bare names as well, but not inside quotes. The backslash and
    // "&" forms above are tested earlier and work inside quotes too.
    if (plain_names && is_name_beginner(c) && !in_quote) {
      std::string name;
      size_t after = scan_name(i, body, &name);
      // The LOCAL directive is replaced by nothing except its newline, which is left for the main
      // loop to copy and count.
      if (definition != nullptr && lower(name) == "local" && after < body.size() &&
          (body[after] == ' ' || body[after] == '\t')) {
        size_t j = after;
        while (j < body.size() && body[j] != '\n') {
          j = skip_comma(j, body);
          std::string local;
          size_t local_end = scan_name(j, body, &local);
          if (local.empty()) {
            while (j < body.size() && body[j] != '\n') ++j;
            break;
          }
          j = local_end;
          ++macro_local_count;
          if (table.count(local) != 0) {
            quisk_error_where(definition->file, definition->line + lines,
                              "`%s' was already used as parameter (or another local) name", local.c_str());
            continue;
          }
          // A local becomes a temporary formal whose value is a fresh label, so later uses are
          // replaced by the normal lookup. The number is hexadecimal with at least four digits:
          // the first is .LL0001, the tenth .LL000a.
          auto *formal = new macro_formal;
          formal->name = local;
          formal->index = FORMAL_INDEX_LOCAL;
          char made[32];
          snprintf(made, sizeof made, ".LL%04x", macro_local_count);
          formal->actual = made;
          table.emplace(local, formal);
          locals.push_back(local);
        }
        i = j;
        continue;
      }
      i = substitute_name(i, body, '\'', table, out, true);
      continue;
    }
    if (c == '"' || (mri_mode && c == '\'')) {
      in_quote = !in_quote;
    } else if (mri_mode && c == '=' && i + 2 < body.size() && body[i + 1] == '=' && is_name_beginner(body[i + 2])) {
      std::string name;
      size_t after = scan_name(i + 2, body, &name);
      auto found = table.find(name);
      // MRI's ==name test becomes -1 if the formal has an argument and 0 if it is empty; the
      // default is not considered. An unknown name leaves the text as it is.
      if (found != table.end()) {
        *out += found->second->actual.empty() ? "0" : "-1";
        i = after;
        continue;
      }
    } else if (c == '\n') {
      ++lines;
    }
    *out += c;
    ++i;
  }
  // The table belongs to the definition and outlives this call. Locals left in it would leak and
  // be reported as duplicates at the next expansion.
  for (const std::string &local : locals) {
    auto found = table.find(local);
    if (found != table.end() && found->second->index == FORMAL_INDEX_LOCAL) {
      delete found->second;
      table.erase(found);
    }
  }
  // Ends the expansion with a newline, so whatever is read next starts a new statement.
  if (out->empty() || out->back() != '\n') *out += '\n';
  return error;
}

}  // namespace

// Returns false if the statement names no macro and nothing was changed. True means a macro was
// found, even if binding failed; the caller must look at the error text, which is empty on
// success.
bool macro_try_expand(const char *statement, std::string *expansion, std::string *error,
                      macro_definition **found_definition) {
  std::string text = statement;
  size_t i = 0;
  if (i >= text.size() || !(is_name_beginner(text[0]) || (mri_mode && text[0] == '.'))) return false;
  ++i;
  while (i < text.size() && is_part_of_name(text[i])) ++i;
  auto found = macro_table->find(lower(text.substr(0, i)));
  if (found == macro_table->end()) return false;
  macro_definition *definition = found->second;
  *found_definition = definition;
  size_t end = text.find_first_of("\n\r");
  if (end != std::string::npos) text.resize(end);
  error->clear();

  formal_list &formals = definition->formals;
  for (macro_formal *f : formals.formals) f->actual.clear();
  std::vector<macro_formal *> invocation_made;
  // In MRI mode text after a dot, as in name.x, is kept in a formal of its own at the front. Its
  // negative index makes positional binding pass over it.
  if (mri_mode && i < text.size() && text[i] == '.') {
    auto *qualifier = new macro_formal;
    qualifier->index = FORMAL_INDEX_QUALIFIER;
    size_t start = ++i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    qualifier->actual = text.substr(start, i - start);
    formals.formals.insert(formals.formals.begin(), qualifier);
    invocation_made.push_back(qualifier);
  }

  // Keeps the first message, since later ones are often consequences of it.
  auto set_error = [&](const std::string &message) {
    if (error->empty()) *error = message;
  };
  size_t next_positional = 0;
  bool keyword_seen = false;
  int nonempty = 0;
  i = skip_blanks(i, text);
  while (i < text.size()) {
    size_t before = i;
    bool keyword = false;
    std::string name;
    // Looks ahead for name= without moving the index unless it is found. Alternate mode does not
    // look for keywords, so there x=5 is a positional argument.
    if (!alternate()) {
      const char *stops = mri_mode ? " \t\"(),;=<>'" : " \t\"(),;=";
      size_t scan = i;
      while (scan < text.size() && strchr(stops, text[scan]) == nullptr) ++scan;
      if (scan < text.size() && text[scan] == '=' && scan > i) {
        keyword = true;
        name = text.substr(i, scan - i);
        i = scan;
      }
    }
    if (keyword) {
      keyword_seen = true;
      std::string value;
      i = scan_argument(i + 1, text, &value);
      auto formal = formals.table.find(name);
      if (formal == formals.table.end() || formal->second->index < 0) {
        set_error(format_name_error("Parameter named `%s' does not exist for macro `", name) + definition->name + "'");
      } else {
        // A repeated keyword is a warning, not an error, and the later value wins.
        if (!formal->second->actual.empty())
          quisk_warning("Value for parameter `%s' of macro `%s' was already specified", name.c_str(),
                        definition->name.c_str());
        formal->second->actual = value;
        if (!value.empty()) ++nonempty;
      }
    } else {
      if (keyword_seen) {
        set_error("can't mix positional and keyword arguments");
        break;
      }
      macro_formal *formal = nullptr;
      // Passes over formals with negative indexes. Empty arguments use up a position: "m a,,c"
      // binds c to the third formal and leaves the second to its default.
      while (next_positional < formals.formals.size() && formals.formals[next_positional]->index < 0)
        ++next_positional;
      if (next_positional < formals.formals.size()) {
        formal = formals.formals[next_positional++];
      } else if (mri_mode) {
        formal = new macro_formal;
        formal->index = definition->formal_count + int(invocation_made.size());
        formals.formals.push_back(formal);
        invocation_made.push_back(formal);
        ++next_positional;
      } else {
        set_error("too many positional arguments");
        break;
      }
      if (formal->kind == FORMAL_VARARG) {
        formal->actual = text.substr(i);
        i = text.size();
      } else {
        i = scan_argument(i, text, &formal->actual);
      }
      if (!formal->actual.empty()) ++nonempty;
    }
    if (mri_mode) {
      // In MRI mode a blank after an argument ends the list, and what follows is ignored as a
      // comment. Elsewhere blanks separate arguments.
      if (i < text.size() && text[i] == ',') ++i;
      if (i < text.size() && (text[i] == ' ' || text[i] == '\t')) break;
    } else {
      i = skip_comma(i, text);
    }
    // Stops when a round consumed nothing, as at a character no rule accepts; the loop would
    // otherwise never end.
    if (i == before) break;
  }
  for (macro_formal *f : formals.formals)
    if (f->kind == FORMAL_REQUIRED && f->actual.empty())
      set_error("Missing value for required parameter `" + f->name + "' of macro `" + definition->name + "'");
  if (mri_mode) {
    auto narg = formals.table.find("NARG");
    // Counts arguments with text, not positions: "m a,,c" gives 2.
    if (narg != formals.table.end()) narg->second->actual = std::to_string(nonempty);
  }
  // The body is expanded even after a binding error, so problems inside it are reported as well.
  const char *substitution_error =
      macro_substitute_body(definition->body, expansion, formals.table, definition, int(definition->expansion_count));
  if (substitution_error != nullptr) set_error(substitution_error);
  // Formals made for this call are removed again, so the definition is left with its declared
  // ones. They are found by address because inserting the qualifier shifted the positions.
  for (macro_formal *made : invocation_made) {
    for (size_t k = 0; k < formals.formals.size(); ++k)
      if (formals.formals[k] == made) {
        formals.formals.erase(formals.formals.begin() + long(k));
        break;
      }
    delete made;
  }
  // Failed invocations do not use up a number, so \@ and \+ stay consecutive over the successful
  // ones.
  if (error->empty()) {
    ++definition->expansion_count;
    ++macro_expansion_count;
  }
  return true;
}

const char *macro_expand_irp(bool characters, const std::string &operand, std::string *out,
                             macro_line_getter get_line) {
  std::string body;
  size_t i = skip_blanks(0, operand);
  // As with macro_define, the block is read before the operand is checked, so a bad operand does
  // not leave its lines in the input.
  if (!macro_collect_body(nullptr, "ENDR", &body, get_line)) return "unexpected end of file in irp or irpc";
  formal_list temporary;
  auto *model = new macro_formal;
  i = scan_name(i, operand, &model->name);
  if (model->name.empty()) {
    delete model;
    return "missing model parameter";
  }
  model->index = 1;
  temporary.formals.push_back(model);
  temporary.table.emplace(model->name, model);
  i = skip_comma(i, operand);
  // Without values the body is expanded once with the formal empty, rather than not at all.
  if (i >= operand.size()) return macro_substitute_body(body, out, temporary.table, nullptr, 0);
  int instance = 0;
  if (!characters) {
    while (i < operand.size()) {
      size_t before = i;
      i = scan_argument(i, operand, &model->actual);
      // Text from earlier values stays in the output when an error is returned. The instance
      // number is what \+ yields: 0 for the first value, 1 for the next.
      if (const char *error = macro_substitute_body(body, out, temporary.table, nullptr, instance++)) return error;
      i = skip_comma(i, operand);
      if (i == before) break;
    }
    return nullptr;
  }
  bool quoted = false;
  while (i < operand.size()) {
    char c = operand[i++];
    // Quotes are never values themselves; they switch whether blanks count. Outside them "a b"
    // gives a and b, inside them the blank is a value as well.
    if (c == '"') {
      quoted = !quoted;
      if (!quoted) i = skip_blanks(i, operand);
      continue;
    }
    model->actual.assign(1, c);
    if (const char *error = macro_substitute_body(body, out, temporary.table, nullptr, instance++)) return error;
    if (!quoted) i = skip_blanks(i, operand);
  }
  return nullptr;
}

