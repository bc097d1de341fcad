// The input scrubber: squeezes whitespace, drops comments, turns character
// constants into numbers and line markers into .linefile statements. An
// incremental state machine: a call fills the output and keeps its state and
// any unread input for the next call.
#include <cstdlib>
#include <cstring>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"

namespace {

// Scrubbing classes, one per byte, that choose the branch app_scrub_chars takes. LEX_OTHER must
// stay 0: app_begin clears the table to it and tests for it before claiming '/'.
enum lex_class : unsigned char {
  LEX_OTHER = 0, LEX_SYMBOL = 1, LEX_WHITESPACE = 2, LEX_SEPARATOR = 3, LEX_COMMENT = 4,
  LEX_LINE_COMMENT = 5, LEX_TWOCHAR_COMMENT = 6, LEX_STRING_QUOTE = 8, LEX_COLON = 9,
  LEX_NEWLINE = 10, LEX_ONECHAR_QUOTE = 11,
};

unsigned char lex[256];
bool lex_ready;

// Position in the statement: 0 line start, 1 after leading whitespace or a label, 2 in the first
// word after that, 11 in a word begun at column one, 3 among operands with no space owed, 9 in an
// operand symbol, 10 the same with a space withheld. The rest are modes: 4 line marker number, 5
// string, 6 after a backslash in a string, -1 copying out_string.
int state;
// State to resume once a string closes or out_string has been copied.
int old_state;
const char *out_string;
char number_buffer[16];
// Newlines swallowed inside strings and block comments. The next real newline pays them back,
// which keeps later line numbers right.
int pending_newlines;
// Unread input left by a call that filled its destination, or null if there is none. It points
// into a static buffer and owns nothing.
const char *saved_input;
size_t saved_input_length;
// Rest of "end " still to be matched after a leading dot; null when no match is running, and at
// its terminator once ".end" is recognised.
const char *end_match;
char last_output_char;
char quote_char;
char input_buffer[SCRUB_INPUT_BUFFER_SIZE];
char newline_buffer[1];
unsigned multibyte_warnings;
constexpr unsigned MULTIBYTE_WARNING_LIMIT = 10;

// EOF is negative, so these helpers check the sign before using the character as an index.
bool is_whitespace(int c) { return c >= 0 && lex[c] == LEX_WHITESPACE; }
bool ends_statement(int c) { return c >= 0 && (lex[c] == LEX_SEPARATOR || lex[c] == LEX_NEWLINE); }
// strchr also finds the terminator, so a NUL byte has to be ruled out first.
bool is_comment_char(int c) { return c >= 0 && c != 0 && strchr(md_comment_chars, c) != nullptr; }

}  // namespace

// Snapshot made by app_push and consumed by app_pop. Here saved_input is a heap copy, unlike the
// global of that name.
struct scrub_saved_state {
  int state;
  int old_state;
  const char *out_string;
  char number_buffer[16];
  int pending_newlines;
  char *saved_input;
  size_t saved_input_length;
  const char *end_match;
  char last_output_char;
};

void app_begin() {
  memset(lex, 0, sizeof lex);
  // Bytes from 128 up count as symbol characters, so multibyte names pass through whole.
  for (int c = 0; c < 256; ++c)
    if (c == '$' || c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
        (c >= 'a' && c <= 'z') || c >= 128)
      lex[c] = LEX_SYMBOL;
  lex[' '] = lex['\t'] = lex['\r'] = LEX_WHITESPACE;
  lex[':'] = LEX_COLON;
  lex['\n'] = LEX_NEWLINE;
  lex['"'] = LEX_STRING_QUOTE;
  lex['\''] = LEX_ONECHAR_QUOTE;
  // Later assignments win: a character in both comment tables ends up as LEX_LINE_COMMENT, which
  // is why that branch checks is_comment_char again.
  for (const char *p = md_comment_chars; *p; ++p) lex[(unsigned char)*p] = LEX_COMMENT;
  for (const char *p = md_line_comment_chars; *p; ++p) lex[(unsigned char)*p] = LEX_LINE_COMMENT;
  for (const char *p = md_line_separator_chars; *p; ++p) lex[(unsigned char)*p] = LEX_SEPARATOR;
  // A slash starts a block comment only if no target table has claimed it already.
  if (lex['/'] == 0) lex['/'] = LEX_TWOCHAR_COMMENT;
  lex_ready = true;
}

int app_escape_value(int c) {
  switch (c) {
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    default: return c;
  }
}

// Without warn this is a plain test that stops at the first byte of 0x80 or above. With warn it
// reports each such byte until the limit, which is counted across calls.
bool app_scan_multibyte(const char *start, const char *end, bool warn) {
  bool found = false;
  for (const char *p = start; p < end; ++p) {
    unsigned char byte = (unsigned char)*p;
    if (byte < 0x80) continue;
    found = true;
    if (!warn) return true;
    if (multibyte_warnings > MULTIBYTE_WARNING_LIMIT) return true;
    unsigned line;
    const char *file = quisk_current_location(&line);
    if (file == nullptr) quisk_warning("multibyte character (%#x) encountered in input", byte);
    else if (line != 0) quisk_warning("multibyte character (%#x) encountered in %s at or near line %u", byte, file, line);
    else quisk_warning("multibyte character (%#x) encountered in %s", byte, file);
    // The tenth warning brings the suppression notice and moves the count to 11, so later calls
    // pass the check above and return silently.
    if (++multibyte_warnings == MULTIBYTE_WARNING_LIMIT) {
      quisk_warning("further multibyte character warnings suppressed");
      ++multibyte_warnings;
      return true;
    }
  }
  return found;
}

// Counts unread input plus the part of out_string not yet copied, without changing any state.
size_t app_scrub_pending() {
  size_t pending = saved_input != nullptr ? saved_input_length : 0;
  if (state == -1 && out_string != nullptr) pending += strlen(out_string);
  return pending;
}

// Sets the current scrub aside and starts at a line start with no unread input. The caller owns
// the result until app_pop frees it.
scrub_saved_state *app_push() {
  auto *saved = static_cast<scrub_saved_state *>(checked_malloc(sizeof(scrub_saved_state)));
  saved->state = state;
  saved->old_state = old_state;
  saved->out_string = out_string;
  memcpy(saved->number_buffer, number_buffer, sizeof number_buffer);
  saved->pending_newlines = pending_newlines;
  saved->saved_input_length = saved_input != nullptr ? saved_input_length : 0;
  saved->saved_input = nullptr;
  if (saved_input != nullptr) {
    // The bytes must be copied, because the next read reuses the buffer they sit in.
    saved->saved_input = static_cast<char *>(checked_malloc(saved_input_length + 1));
    memcpy(saved->saved_input, saved_input, saved_input_length);
  }
  saved->end_match = end_match;
  saved->last_output_char = last_output_char;
  state = 0;
  saved_input = nullptr;
  pending_newlines = 0;
  return saved;
}

void app_pop(scrub_saved_state *saved) {
  state = saved->state;
  old_state = saved->old_state;
  // The number text moves back with its buffer.
  memcpy(number_buffer, saved->number_buffer, sizeof number_buffer);
  out_string = saved->out_string;
  pending_newlines = saved->pending_newlines;
  if (saved->saved_input == nullptr) {
    saved_input = nullptr;
  } else {
    // The text goes back into input_buffer, since the heap copy is freed below; it must therefore
    // fit.
    if (saved->saved_input_length > sizeof input_buffer) quisk_internal_error(__FILE__, __LINE__, "app_pop");
    memcpy(input_buffer, saved->saved_input, saved->saved_input_length);
    saved_input = input_buffer;
    saved_input_length = saved->saved_input_length;
    free(saved->saved_input);
  }
  end_match = saved->end_match;
  last_output_char = saved->last_output_char;
  free(saved);
}

size_t app_scrub_chars(scrub_input_fn input, char *destination, size_t size, bool check_multibyte) {
  if (!lex_ready) app_begin();
  char *to = destination;
  char *const to_end = destination + size;
  const char *from;
  const char *from_end;
  // PUT stores before it checks for room, so at least one free slot is needed on entry.
  if (size == 0) return 0;

  // Leftover input goes first; reading a new block would overwrite it.
  if (saved_input != nullptr) {
    from = saved_input;
    from_end = from + saved_input_length;
    saved_input = nullptr;
  } else {
    size_t count = input(input_buffer, sizeof input_buffer);
    if (count == 0) return 0;
    from = input_buffer;
    from_end = from + count;
    if (check_multibyte) app_scan_multibyte(from, from_end, true);
  }

  int ch;
  int ch2;
  auto get = [&]() -> int {
    if (from < from_end) return (unsigned char)*from++;
    size_t count = input(input_buffer, sizeof input_buffer);
    from = input_buffer;
    from_end = from + count;
    if (count == 0) return EOF;
    return (unsigned char)*from++;
  };
  // Steps back one place and writes c there, so the character put back may differ from the one
  // read, as state 6 does with 'n'.
  auto unget = [&](int c) {
    if (c != EOF) *const_cast<char *>(--from) = char(c);
  };

// Leaves the function when the buffer fills, so code after a PUT may not run. State changes and
// ungets must come before it.
#define PUT(c)                    \
  do {                            \
    *to++ = char(c);              \
    if (to >= to_end) goto tofull; \
  } while (0)

  for (;;) {
    switch (state) {
      case -1:
        ch = (unsigned char)*out_string++;
        // The state changes before the last character is stored, so a full buffer cannot make the
        // next call read past the terminator.
        if (*out_string == '\0') {
          state = old_state;
          old_state = 3;
        }
        PUT(ch);
        continue;

      case 4:
        ch = get();
        if (ch == EOF) goto fromeof;
        // Copies the line number. For `# 12 "a.c"` the output is a tab and `.linefile 12"a.c"`:
        // the space is skipped and the quote enters the string state. Without a quoted name, the
        // rest of the line is dropped.
        if (ch >= '0' && ch <= '9') {
          PUT(ch);
          continue;
        }
        while (ch != EOF && is_whitespace(ch)) ch = get();
        if (ch == '"') {
          quote_char = char(ch);
          old_state = 3;
          state = 5;
          PUT(ch);
          continue;
        }
        while (ch != EOF && ch != '\n') ch = get();
        state = 0;
        PUT('\n');
        continue;

      case 5: {
        const char *s = from;
        while (s < from_end && *s != '\\' && *s != '\n' && *s != quote_char) ++s;
        size_t length = size_t(s - from);
        // Plain text is copied in bulk, cut to the room left; the character that stops the run is
        // handled singly below.
        if (length > size_t(to_end - to)) length = size_t(to_end - to);
        if (length > 0) {
          memcpy(to, from, length);
          to += length;
          from += length;
          if (to >= to_end) goto tofull;
        }
        ch = get();
        if (ch == EOF) {
          quisk_warning("end of file in string; '%c' inserted", quote_char);
          state = old_state;
          // Places a newline in its own small buffer as the next input, so the closed string is
          // followed by a line end even if the PUT fills the destination.
          from = from_end = newline_buffer + 1;
          unget('\n');
          PUT(quote_char);
        } else if (ch == quote_char) {
          state = old_state;
          PUT(ch);
        } else if (ch == '\\') {
          state = 6;
          PUT(ch);
        } else {
          PUT(ch);
        }
        continue;
      }

      case 6:
        // Exactly one character is taken after a backslash, so an escaped quote does not close the
        // string.
        state = 5;
        ch = get();
        if (ch == '\n') {
          unget('n');
          ++pending_newlines;
          PUT('\\');
        } else if (ch == EOF) {
          quisk_warning("end of file in string; '%c' inserted", quote_char);
          PUT(quote_char);
        } else {
          PUT(ch);
        }
        continue;

      case 0: case 1: case 2: case 3: case 9: case 10: case 11:
        break;

      default:
        quisk_fatal_error("Case value %ld unexpected at line %d of file \"%s\"\n", long(state), __LINE__,
                          __FILE__);
    }

    ch = get();
    if (ch == EOF) {
      end_match = nullptr;
      if (state != 0) {
        quisk_warning("end of file not at end of a line; newline inserted");
        state = 0;
        PUT('\n');
      }
      goto fromeof;
    }

    // ".end" stops the output at its line, so that nothing after it is read.
    if (end_match == nullptr) {
      // Only a dot that opens a statement can start the match.
      if (ch == '.' && (state == 0 || state == 1)) end_match = "end ";
    } else if (*end_match == '\0') {
      if (ends_statement(ch)) goto end_statement;
    } else if (ch == *end_match) {
      ++end_match;
    } else if (*end_match == ' ') {
      // After ".end", a symbol character means a longer word such as ".endif" and cancels the
      // match; a separator or newline ends the input there; anything else completes the match and
      // waits for the statement to end.
      if (lex[ch] == LEX_SYMBOL) end_match = nullptr;
      else if (ends_statement(ch)) goto end_statement;
      else ++end_match;
    } else {
      end_match = nullptr;
    }

  recycle:
    switch (lex[ch]) {
      case LEX_WHITESPACE:
        do {
          ch = get();
        } while (ch != EOF && is_whitespace(ch));
        if (ch == EOF) goto fromeof;
        // Leading whitespace of any length becomes one space.
        if (state == 0) {
          state = 1;
          unget(ch);
          PUT(' ');
          break;
        }
        // Whitespace before a comment or the end of a statement is dropped.
        if (ends_statement(ch) || is_comment_char(ch)) goto recycle;
        if (state == 1 || state == 3) goto recycle;
        // The space is withheld until the next character shows whether it matters: "r1 , r2"
        // becomes "r1,r2", while "a b" keeps its space.
        if (state == 9 || state == 10) {
          state = 10;
          goto recycle;
        }
        // state 2 or 11: after the opcode or a label at the line start.
        if (ch == ':') {
          state = 1;
          PUT(':');
          break;
        }
        state = 3;
        unget(ch);
        PUT(' ');
        break;

      case LEX_SYMBOL:
        // Two symbols in a row need the withheld space, or they would merge. The symbol is put
        // back and read again in state 3.
        if (state == 10) {
          unget(ch);
          state = 3;
          PUT(' ');
          break;
        }
        if (state == 3) state = 9;
        // Copies a run at once, but not during an ".end" match, which must see each character. The
        // last character is held back for the default rule to set the state: for "movl", 'm' and
        // "ov" are copied and 'l' goes on below.
        if (end_match == nullptr && to + 1 < to_end) {
          const char *s = from;
          while (s < from_end && (lex[(unsigned char)*s] == LEX_OTHER || lex[(unsigned char)*s] == LEX_SYMBOL)) ++s;
          if (s > from) --s;
          size_t length = size_t(s - from);
          if (length > size_t(to_end - to) - 1) length = size_t(to_end - to) - 1;
          if (length > 0) {
            PUT(ch);
            memcpy(to, from, length);
            to += length;
            from += length;
            if (to >= to_end) goto tofull;
            ch = get();
          }
        }
        goto default_rule;

      case LEX_SEPARATOR:
        state = 0;
        PUT(ch);
        break;

      case LEX_NEWLINE:
        // Putting the newline back makes the loop emit one per pass: with two pending, three
        // newlines come out.
        if (pending_newlines > 0) {
          --pending_newlines;
          unget(ch);
        }
        state = 0;
        PUT(ch);
        break;

      case LEX_COLON:
        // Among operands a colon is punctuation; earlier in the statement it ends a label, and an
        // opcode may follow.
        if (state == 9 || state == 10) state = 3;
        else if (state != 3) state = 1;
        PUT(ch);
        break;

      case LEX_STRING_QUOTE:
        if (state == 10) {
          // Space and quote need two slots. If only one is left, the quote is put back and state
          // 10 kept, so the next call retries.
          if (to + 1 >= to_end) {
            unget(ch);
            goto tofull;
          }
          *to++ = ' ';
        }
        quote_char = char(ch);
        // A closed string acts like the word it stands in for: state 11 at a line start, 9 among
        // operands, so a space after it is still weighed.
        if (state == 0) old_state = 11;
        else if (state == 3 || state == 10) old_state = 9;
        else old_state = state;
        state = 5;
        PUT(ch);
        break;

      case LEX_ONECHAR_QUOTE: {
        if (state == 10) {
          unget(ch);
          state = 3;
          PUT(' ');
          break;
        }
        int value;
        ch = get();
        if (ch == EOF) {
          quisk_warning("end of file after a one-character quote; \\0 inserted");
          value = 0;
        } else if (ch == '\\') {
          ch = get();
          if (ch == EOF) {
            quisk_warning("end of file in escape character");
            value = '\\';
          } else {
            value = app_escape_value(ch);
          }
        } else {
          value = ch;
        }
        // Gives the byte value in decimal: 'A becomes 65 and '\n becomes 10.
        snprintf(number_buffer, sizeof number_buffer, "%d", value & 0xff);
        if (ch != EOF) {
          ch = get();
          // The closing quote is optional; any other character is put back.
          if (ch != '\'' && ch != EOF) unget(ch);
        }
        if (number_buffer[1] == '\0') {
          PUT(number_buffer[0]);
          break;
        }
        // Longer numbers go out through state -1, so a full destination can split them between
        // digits.
        old_state = state == 9 ? 3 : state;
        state = -1;
        out_string = number_buffer;
        break;
      }

      case LEX_LINE_COMMENT:
        if (state == 0 || state == 1) {
          int start_char = ch;
          do {
            ch = get();
          } while (ch != EOF && is_whitespace(ch));
          if (ch == EOF) {
            quisk_warning("end of file in comment; newline inserted");
            PUT('\n');
            break;
          }
          // Only '#' in column one followed by a number is a line marker; state 4 takes over after
          // the directive text.
          if (state == 0 && start_char == '#' && ch >= '0' && ch <= '9') {
            unget(ch);
            old_state = 4;
            state = -1;
            out_string = ".linefile ";
            PUT('\t');
            break;
          }
          while (ch != EOF && ch != '\n') ch = get();
          state = 0;
          if (ch == EOF) {
            quisk_warning("end of file in comment; newline inserted");
            PUT('\n');
            break;
          }
          // The newline goes back so that the newline case can also pay out pending ones.
          unget(ch);
          break;
        }
        // Later in a line the character starts a comment only if it is in md_comment_chars too;
        // otherwise it is ordinary text.
        if (!is_comment_char(ch)) goto default_rule;
        [[fallthrough]];

      case LEX_COMMENT: {
        // A comment character right after a backslash is kept as text. last_output_char covers the
        // case where the backslash ended the previous call's output.
        char previous = to > destination ? to[-1] : last_output_char;
        if (previous == '\\') goto default_rule;
        do {
          ch = get();
        } while (ch != EOF && ch != '\n');
        if (ch == EOF) quisk_warning("end of file in comment; newline inserted");
        state = 0;
        PUT('\n');
        break;
      }

      case LEX_TWOCHAR_COMMENT:
        ch2 = get();
        if (ch2 == '*') {
          for (;;) {
            do {
              ch2 = get();
              if (ch2 == '\n') ++pending_newlines;
            } while (ch2 != EOF && ch2 != '*');
            while (ch2 == '*') ch2 = get();
            if (ch2 == EOF || ch2 == '/') break;
            // A newline straight after a star is read by the star loop, which does not count it.
            if (ch2 == '\n') ++pending_newlines;
          }
          if (ch2 == EOF) quisk_warning("end of file in multiline comment");
          ch = ' ';
          goto recycle;
        }
        if (ch2 != EOF) unget(ch2);
        if (state == 9 || state == 10) state = 3;
        PUT(ch);
        break;

      default:
      default_rule:
        if (state == 0) {
          state = 11;
        } else if (state == 1) {
          state = 2;
        } else if (state == 9) {
          // Punctuation ends the operand symbol, so whitespace after it is dropped.
          if (lex[ch] != LEX_SYMBOL) state = 3;
        } else if (state == 10) {
          // A backslash keeps the withheld space before it, again needing two slots.
          if (ch == '\\') {
            if (to + 1 >= to_end) {
              unget(ch);
              goto tofull;
            }
            *to++ = ' ';
          }
          state = 3;
        }
        PUT(ch);
        break;
    }
  }

end_statement:
  // Reached before the current character has produced output, so a slot is still free. The input
  // after the statement stays unread in saved_input.
  state = 0;
  end_match = nullptr;
  *to++ = char(ch);
  goto tofull;

fromeof:
  if (to > destination) last_output_char = to[-1];
  return size_t(to - destination);

tofull:
  // Null tells the next call to read a new block instead of resuming here.
  if (from < from_end) {
    saved_input = from;
    saved_input_length = size_t(from_end - from);
  } else {
    saved_input = nullptr;
  }
  if (to > destination) last_output_char = to[-1];
  return size_t(to - destination);
#undef PUT
}
