// The script scanner: longest match over the rules of the current start
// state, with numbers and keywords winning ties against names.
#include <cctype>
#include <cstring>
#include <vector>

#include "linker/script.h"
#include "support/char_class.h"
#include "vexa/error.h"

namespace {

// One word of a table and the token yylex returns for it. Each table ends with a null text, which
// both the keyword_set constructor and find_keyword use as the stop mark, so a new word goes
// before that entry.
struct keyword {
  const char *text;
  int token;
};

// Several spellings may share a token, as with "o", "org" and "ORIGIN". The comparison is case
// sensitive and takes whole words, so the order of entries does not matter.
const keyword script_keywords[] = {
    {"MEMORY", MEMORY}, {"REGION_ALIAS", REGION_ALIAS}, {"TARNEL_FEATURE", TARNEL_FEATURE}, {"ORIGIN", ORIGIN},
    {"o", ORIGIN}, {"org", ORIGIN}, {"VERSION", VERSIONK}, {"BLOCK", BLOCK}, {"BIND", BIND}, {"LENGTH", LENGTH},
    {"l", LENGTH}, {"len", LENGTH}, {"ALIGN", ALIGN_K}, {"DATA_SEGMENT_ALIGN", DATA_SEGMENT_ALIGN},
    {"DATA_SEGMENT_RELRO_END", DATA_SEGMENT_RELRO_END}, {"DATA_SEGMENT_END", DATA_SEGMENT_END}, {"ADDR", ADDR},
    {"LOADADDR", LOADADDR}, {"ALIGNOF", ALIGNOF}, {"ABSOLUTE", ABSOLUTE}, {"MAX", MAX_K}, {"MIN", MIN_K},
    {"LOG2CEIL", LOG2CEIL}, {"ASSERT", ASSERT_K}, {"ENTRY", ENTRY}, {"EXTERN", EXTERN}, {"NEXT", NEXT},
    {"SIZEOF_HEADERS", SIZEOF_HEADERS}, {"SEGMENT_START", SEGMENT_START}, {"MAP", MAP}, {"SIZEOF", SIZEOF},
    {"TARGET", TARGET_K}, {"SEARCH_DIR", SEARCH_DIR}, {"OUTPUT", OUTPUT}, {"INPUT", INPUT}, {"GROUP", GROUP},
    {"DEFINED", DEFINED}, {"FORCE_COMMON_ALLOCATION", FORCE_COMMON_ALLOCATION},
    {"FORCE_GROUP_ALLOCATION", FORCE_GROUP_ALLOCATION}, {"INHIBIT_COMMON_ALLOCATION", INHIBIT_COMMON_ALLOCATION},
    {"SECTIONS", SECTIONS}, {"INSERT", INSERT_K}, {"AFTER", AFTER}, {"BEFORE", BEFORE}, {"STARTUP", STARTUP},
    {"OUTPUT_FORMAT", OUTPUT_FORMAT}, {"OUTPUT_ARCH", OUTPUT_ARCH}, {"HLL", HLL}, {"SYSLIB", SYSLIB},
    {"FLOAT", FLOAT}, {"NOFLOAT", NOFLOAT}, {"NOCROSSREFS", NOCROSSREFS}, {"NOCROSSREFS_TO", NOCROSSREFS_TO},
    {"OVERLAY", OVERLAY}, {"ONLY_IF_RO", ONLY_IF_RO}, {"ONLY_IF_RW", ONLY_IF_RW}, {"SPECIAL", SPECIAL},
    {"INCLUDE", INCLUDE}, {"PHDRS", PHDRS}, {"AT", AT}, {"ALIGN_WITH_INPUT", ALIGN_WITH_INPUT},
    {"SUBALIGN", SUBALIGN}, {"HIDDEN", HIDDEN}, {"PROVIDE", PROVIDE}, {"PROVIDE_HIDDEN", PROVIDE_HIDDEN},
    {"CONSTANT", CONSTANT}, {nullptr, 0}};

// The short forms "o", "l" and "len" are left out here, so inside an expression they scan as
// ordinary names.
const keyword expression_keywords[] = {
    {"ORIGIN", ORIGIN}, {"BLOCK", BLOCK}, {"BIND", BIND}, {"LENGTH", LENGTH}, {"ALIGN", ALIGN_K},
    {"DATA_SEGMENT_ALIGN", DATA_SEGMENT_ALIGN}, {"DATA_SEGMENT_RELRO_END", DATA_SEGMENT_RELRO_END},
    {"DATA_SEGMENT_END", DATA_SEGMENT_END}, {"ADDR", ADDR}, {"LOADADDR", LOADADDR}, {"ALIGNOF", ALIGNOF},
    {"ABSOLUTE", ABSOLUTE}, {"MAX", MAX_K}, {"MIN", MIN_K}, {"LOG2CEIL", LOG2CEIL}, {"ASSERT", ASSERT_K},
    {"NEXT", NEXT}, {"SIZEOF_HEADERS", SIZEOF_HEADERS}, {"SEGMENT_START", SEGMENT_START}, {"SIZEOF", SIZEOF},
    {"DEFINED", DEFINED}, {"NOCROSSREFS", NOCROSSREFS}, {"NOCROSSREFS_TO", NOCROSSREFS_TO}, {"OVERLAY", OVERLAY},
    {"NOLOAD", NOLOAD}, {"READONLY", READONLY}, {"DSECT", DSECT}, {"COPY", COPY}, {"INFO", INFO}, {"TYPE", TYPE},
    {"ONLY_IF_RO", ONLY_IF_RO}, {"ONLY_IF_RW", ONLY_IF_RW}, {"SPECIAL", SPECIAL}, {"INCLUDE", INCLUDE},
    {"AT", AT}, {"ALIGN_WITH_INPUT", ALIGN_WITH_INPUT}, {"SUBALIGN", SUBALIGN}, {"HIDDEN", HIDDEN},
    {"PROVIDE", PROVIDE}, {"PROVIDE_HIDDEN", PROVIDE_HIDDEN}, {"CONSTANT", CONSTANT}, {nullptr, 0}};

const keyword section_body_keywords[] = {
    {"ASSERT", ASSERT_K}, {"CREATE_OBJECT_SYMBOLS", CREATE_OBJECT_SYMBOLS}, {"CONSTRUCTORS", CONSTRUCTORS},
    {"FILL", FILL}, {"QUAD", QUAD}, {"SQUAD", SQUAD}, {"LONG", LONG}, {"SHORT", SHORT}, {"BYTE", BYTE},
    {"ASCIZ", ASCIZ}, {"LINKER_VERSION", LINKER_VERSION}, {"SORT_BY_NAME", SORT_BY_NAME}, {"SORT", SORT_BY_NAME},
    {"SORT_BY_ALIGNMENT", SORT_BY_ALIGNMENT}, {"SORT_BY_INIT_PRIORITY", SORT_BY_INIT_PRIORITY},
    {"SORT_NONE", SORT_NONE}, {"REVERSE", REVERSE}, {"INPUT_SECTION_FLAGS", INPUT_SECTION_FLAGS},
    {"INCLUDE", INCLUDE}, {"AT", AT}, {"HIDDEN", HIDDEN}, {"PROVIDE", PROVIDE}, {"PROVIDE_HIDDEN", PROVIDE_HIDDEN},
    {"KEEP", KEEP}, {"EXCLUDE_FILE", EXCLUDE_FILE}, {nullptr, 0}};

// Words here must be upper case, because mri_keyword raises the scanned text before it looks it
// up.
const keyword mri_keywords[] = {
    {"END", ENDWORD}, {"ABSOLUTE", ABSOLUTE}, {"ALIGNMOD", ALIGNMOD}, {"ALIGN", ALIGN_K}, {"CHIP", CHIP},
    {"BASE", BASE}, {"ALIAS", ALIAS}, {"TRUNCATE", TRUNCATE}, {"LOAD", LOAD}, {"PUBLIC", PUBLIC},
    {"ORDER", ORDER}, {"NAME", NAMEWORD}, {"FORMAT", FORMAT}, {"CASE", CASE}, {"EXTERN", EXTERN},
    {"START", START}, {"LIST", LIST}, {"SECT", SECT}, {nullptr, 0}};

const keyword input_list_keywords[] = {{"AS_NEEDED", AS_NEEDED}, {nullptr, 0}};
const keyword version_node_keywords[] = {{"global", GLOBAL}, {"local", LOCAL}, {"extern", EXTERN}, {nullptr, 0}};

// A keyword list with the characters its words begin with, so that most
// names are known not to be keywords by their first character.
struct keyword_set {
  const keyword *list;
  // Indexed by the character as unsigned char; a plain char may be negative and would index before
  // the array.
  bool starts[256];
  explicit keyword_set(const keyword *words) : list(words), starts{} {
    for (const keyword *k = words; k->text != nullptr; ++k) starts[(unsigned char)k->text[0]] = true;
  }
};
const keyword_set script_keyword_set(script_keywords), expression_keyword_set(expression_keywords),
    section_body_keyword_set(section_body_keywords), input_list_keyword_set(input_list_keywords),
    version_node_keyword_set(version_node_keywords);

// An operator's text and token; single-character operators use the character itself as the token.
struct op {
  const char *text;
  int token;
};
// The '*', '/' and '<' operators are absent, so outside a longer operator '*' and '<' draw the
// invalid character warning in this state, while '/' can begin a name.
const op script_ops[] = {{"<<=", LSHIFTEQ}, {">>=", RSHIFTEQ}, {"+=", PLUSEQ}, {"-=", MINUSEQ}, {"*=", MULTEQ},
                         {"/=", DIVEQ}, {"&=", ANDEQ}, {"|=", OREQ}, {"^=", XOREQ}, {">", '>'}, {",", ','},
                         {"~", '~'}, {"!", '!'}, {"+", '+'}, {"-", '-'}, {"=", '='}, {"{", '{'}, {"}", '}'},
                         {"(", '('}, {")", ')'}, {":", ':'}, {";", ';'}, {nullptr, 0}};
const op expression_ops[] = {
    {"<<=", LSHIFTEQ}, {">>=", RSHIFTEQ}, {"||", OROR}, {"==", EQ}, {"!=", NE}, {">=", GE}, {"<=", LE},
    {"<<", LSHIFT}, {">>", RSHIFT}, {"+=", PLUSEQ}, {"-=", MINUSEQ}, {"*=", MULTEQ}, {"/=", DIVEQ},
    {"&=", ANDEQ}, {"|=", OREQ}, {"^=", XOREQ}, {"&&", ANDAND}, {">", '>'}, {",", ','}, {"&", '&'}, {"|", '|'},
    {"~", '~'}, {"!", '!'}, {"?", '?'}, {"*", '*'}, {"+", '+'}, {"-", '-'}, {"/", '/'}, {"%", '%'}, {"<", '<'},
    {"^", '^'}, {"=", '='}, {"{", '{'}, {"}", '}'}, {"(", '('}, {")", ')'}, {":", ':'}, {";", ';'},
    {nullptr, 0}};
const op mri_ops[] = {
    {"<<=", LSHIFTEQ}, {">>=", RSHIFTEQ}, {"||", OROR}, {"==", EQ}, {"!=", NE}, {">=", GE}, {"<=", LE},
    {"<<", LSHIFT}, {">>", RSHIFT}, {"+=", PLUSEQ}, {"-=", MINUSEQ}, {"*=", MULTEQ}, {"/=", DIVEQ},
    {"&=", ANDEQ}, {"|=", OREQ}, {"^=", XOREQ}, {"&&", ANDAND}, {">", '>'}, {",", ','}, {"&", '&'}, {"|", '|'},
    {"~", '~'}, {"!", '!'}, {"?", '?'}, {"*", '*'}, {"+", '+'}, {"-", '-'}, {"/", '/'}, {"%", '%'}, {"<", '<'},
    {"^", '^'}, {"=", '='}, {"{", '{'}, {"}", '}'}, {"(", '('}, {")", ')'}, {":", ':'}, {";", ';'},
    {"[", '['}, {"]", ']'}, {nullptr, 0}};
// These overlap the wildcard set, so length decides: "*=" alone ties at 2 and is MULTEQ, while
// "*=x" is a 3-character name.
const op section_body_ops[] = {{"[", '['}, {"]", ']'}, {"<<=", LSHIFTEQ}, {">>=", RSHIFTEQ}, {"+=", PLUSEQ},
                               {"-=", MINUSEQ}, {"*=", MULTEQ}, {"/=", DIVEQ}, {"&=", ANDEQ}, {"|=", OREQ},
                               {"^=", XOREQ}, {"&", '&'}, {"=", '='}, {"{", '{'}, {"}", '}'}, {"(", '('},
                               {")", ')'}, {";", ';'}, {nullptr, 0}};
const op input_list_ops[] = {{"(", '('}, {")", ')'}, {",", ','}, {nullptr, 0}};
// The opening brace is missing because yylex takes it itself, to change state; version_node_ops
// leaves out both braces for the same reason.
const op version_script_ops[] = {{",", ','}, {":", ':'}, {";", ';'}, {"}", '}'}, {nullptr, 0}};
const op version_node_ops[] = {{",", ','}, {":", ':'}, {";", ';'}, {nullptr, 0}};

// An operator table by first character: for each, the operators that begin
// with it, ending with null.
struct op_set {
  // Pointers into the table given to the constructor, which must therefore outlive the set.
  std::vector<const op *> by_first[256];
  explicit op_set(const op *ops) {
    for (const op *o = ops; o->text != nullptr; ++o) by_first[(unsigned char)o->text[0]].push_back(o);
    // Lists with no operator stay empty and get no ending null, so op_match has to test for empty
    // before walking one.
    for (auto &list : by_first)
      if (!list.empty()) list.push_back(nullptr);
  }
};
const op_set script_op_set(script_ops), expression_op_set(expression_ops), mri_op_set(mri_ops),
    section_body_op_set(section_body_ops), input_list_op_set(input_list_ops),
    version_script_op_set(version_script_ops), version_node_op_set(version_node_ops);

// Character sets: first characters and further characters of names.
struct char_set {
  bool member[257];
  // Reads "a-z" as a range and any other character as itself. A '-' at the very end is literal,
  // which is why sets that contain '-' end with it.
  explicit char_set(const char *ranges) : member{} {
    for (const char *p = ranges; *p != '\0'; ++p) {
      if (p[1] == '-' && p[2] != '\0') {
        for (int c = (unsigned char)p[0]; c <= (unsigned char)p[2]; ++c) member[c] = true;
        // Together with the loop's own step this passes all three characters of the range.
        p += 2;
      } else {
        member[(unsigned char)*p] = true;
      }
    }
  }
  // Takes any int, so the EOF that peek can return is simply not a member, and loops over a set
  // stop at end of input.
  bool has(int c) const { return c >= 0 && c < 256 && member[c]; }
};

const char_set script_first("$./A-Z\\_a-z");
// Holds '=', ':', ',' and '+', so "x=1;" without spaces scans as the name "x=1" and then ';'.
// Blanks are needed to get an assignment operator in this state.
const char_set script_rest("$+,\\./0-9:=A-Z[]_a-z~-");
const char_set input_first("$./A-Z\\_a-z~=");
const char_set expression_first("$.A-Z\\_a-z");
// Has no '-', '+', '=' or ',', so "a-b" is three tokens here, but '/' is a member and "a/b" is one
// name.
const char_set expression_rest("$./0-9A-Z\\_a-z~");
const char_set mri_first("$.A-Z\\_a-z");
const char_set mri_rest("$+\\./0-9:A-Z[]_a-z~-");
// Serves as both the first and the further characters of a section body name; digits are members,
// so "12" is a name in that state.
const char_set wildcard("!$*+,\\./0-9:=?A-Z[]^_a-z~-");
const char_set vers_tag_first("$.A-Z_a-z");
const char_set vers_tag_rest(".0-9A-Z_a-z");
// No ':' in either identifier set; vers_identifier accepts colons in pairs by itself.
const char_set vers_id_first("!$*\\.?A-Z[]^_a-z-");
const char_set vers_id_rest("!$*\\.?A-Z[]^_a-z0-9-");

// Returns 99 for anything that is not a hex digit, EOF included. That is above every base in use,
// so one "less than base" test ends a digit loop.
int digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// A window on the current buffer for one yylex call. Offsets given to peek count from the
// scanner's token_start, and skip moves base, limit and token_start together; if one moves alone,
// the window shows the wrong text.
struct scan {
  script_context &ctx;
  yy_scanner &s;
  // The characters already in the buffer, from the token's start, are read
  // in line; the routines refill it when a token runs past them.
  const char *base = nullptr;
  size_t limit = 0;
  // Rebuilds the window from the scanner. It is needed after anything that may replace, refill or
  // switch the buffer.
  void refresh() {
    yy_buffer *b = s.stack != nullptr ? s.stack[s.stack_top] : nullptr;
    // The comparison keeps the subtraction below from wrapping to a huge limit.
    if (b != nullptr && s.token_start <= (size_t)b->count) {
      base = b->storage + s.token_start;
      limit = (size_t)b->count - s.token_start;
    } else {
      // With a limit of 0 every peek goes through yy_peek, so the null base is not read.
      base = nullptr;
      limit = 0;
    }
  }
  int peek(size_t i) {
    if (i < limit) return (unsigned char)base[i];
    int c = yy_peek(s, i);
    // yy_peek may have refilled or moved the storage, so pointers taken earlier from text_at_start
    // are stale after this path.
    refresh();
    return c;
  }
  // Passes over characters that peek has seen.
  void skip(size_t n) {
    yy_skip(s, n);
    base += n;
    // n must not exceed the limit, or the unsigned subtraction wraps and later peeks read past the
    // buffer.
    limit -= n;
  }
  // The characters at the token's start, which peek has brought into the
  // buffer; valid until the buffer is refilled.
  const char *text_at_start() { return base; }

  // Length of the name at the scan position, or 0 when its first character does not fit. Nothing
  // is consumed, so yylex can weigh it against the other candidates.
  size_t run(const char_set &first, const char_set &rest) {
    if (!first.has(peek(0))) return 0;
    size_t n = 1;
    while (rest.has(peek(n))) ++n;
    return n;
  }
  // Stops at a single ':' but passes over "::". So "global:" gives 6 and can match the keyword,
  // while "ns::f*" is one identifier of 6 characters.
  size_t vers_identifier() {
    if (!vers_id_first.has(peek(0))) return 0;
    size_t n = 1;
    for (;;) {
      int c = peek(n);
      if (vers_id_rest.has(c)) ++n;
      else if (c == ':' && peek(n + 1) == ':') n += 2;
      else return n;
    }
  }
  // The longest operator of the set at the scan position.
  size_t op_match(const struct op_set *ops, int *token);
  // Returns the longest match, or 0 with the token untouched. The order of candidates does not
  // matter: for ">=5" in an expression, ">>=" fails, ">=" gives 2, and ">>" and ">" are passed
  // over as no longer than that.
  size_t op_match_list(const op *const *candidates, int *token) {
    size_t best = 0;
    for (const op *const *p = candidates; *p != nullptr; ++p) {
      const op *o = *p;
      size_t len = strlen(o->text);
      if (len <= best) continue;
      size_t i = 0;
      while (i < len && peek(i) == (unsigned char)o->text[i]) ++i;
      if (i == len) {
        best = len;
        *token = o->token;
      }
    }
    return best;
  }
  // Rule 2 of numbers: digits of one base ending in that base's letter.
  size_t suffixed_number(uint64_t *value) {
    // Each base is tried on its own because B and D are also hex digits. For "1010b" the hex try
    // swallows the b and finds no letter after it; the binary try stops at the b and gives 10.
    static const struct { int base; const char *letters; } forms[] = {
        {16, "HhXx"}, {2, "Bb"}, {8, "Oo"}, {10, "Dd"}};
    size_t best = 0;
    for (const auto &form : forms) {
      size_t n = 0;
      uint64_t v = 0;
      while (digit_value(peek(n)) < form.base) v = v * (uint64_t)form.base + (uint64_t)digit_value(peek(n++));
      // The letter counts in the length, and the longest form wins: "1bh" is 27 in hex over 3
      // characters, not binary 1 over the 2 characters "1b".
      if (n > 0 && peek(n) != EOF && strchr(form.letters, peek(n)) != nullptr && n + 1 > best) {
        best = n + 1;
        *value = v;
      }
    }
    return best;
  }
  // Rule 3: $hex, 0xhex or decimal, with an optional K or M.
  size_t plain_number(uint64_t *value, bool *hex_prefix, size_t *digits_at, size_t *digit_count) {
    // n counts the characters of the token, prefix and suffix included, while v is worked out in a
    // second pass over the digits. Both wrap silently past 64 bits only in v, not in the length.
    size_t n = 0;
    int base = 10;
    *hex_prefix = false;
    if (peek(0) == '$') {
      // A '$' with no hex digit after it returns 0 further down, leaving the character to the name
      // rules.
      n = 1;
      base = 16;
    } else if (peek(0) == '0' && (peek(1) == 'x' || peek(1) == 'X') && digit_value(peek(2)) < 16) {
      // The test for a digit after the x matters: a bare "0x" is read as the decimal number 0, and
      // the x is left for the next token.
      n = 2;
      base = 16;
      *hex_prefix = true;
    }
    size_t start = n;
    if (base == 16) {
      while (digit_value(peek(n)) < 16) ++n;
    } else {
      while (peek(n) >= '0' && peek(n) <= '9') ++n;
    }
    if (n == start) return 0;
    *digits_at = start;
    *digit_count = n - start;
    uint64_t v = 0;
    if (base == 16) {
      for (size_t i = start; i < n; ++i) v = v * 16 + (uint64_t)digit_value(peek(i));
    } else if (peek(0) == '0') {  // leading zero: octal, up to the first non-octal digit
      // Only the value stops early, not the token: "019" gives 1 but all three characters are
      // consumed.
      for (size_t i = 0; i < n && peek(i) <= '7'; ++i) v = v * 8 + (uint64_t)(peek(i) - '0');
    } else {
      for (size_t i = 0; i < n; ++i) v = v * 10 + (uint64_t)(peek(i) - '0');
    }
    // "4K" becomes 4 << 10 = 4096. A suffix also clears hex_prefix, so "0x10K" yields 16384
    // without its digit text, which would no longer match the value.
    int suffix = peek(n);
    if (suffix == 'K' || suffix == 'k') {
      v <<= 10;
      ++n;
      *hex_prefix = false;
    } else if (suffix == 'M' || suffix == 'm') {
      v <<= 20;
      ++n;
      *hex_prefix = false;
    }
    *value = v;
    return n;
  }
};

// Picks the candidates by the first character; a character that begins no operator gives 0 at
// once.
size_t scan::op_match(const op_set *ops, int *token) {
  const std::vector<const op *> &candidates = ops->by_first[peek(0) & 0xff];
  return candidates.empty() ? 0 : op_match_list(candidates.data(), token);
}

// The set is null in states without keywords. The text is not null-terminated, so the length must
// be at least 1 and bounds the comparison.
const keyword *find_keyword(const keyword_set *set, const char *text, size_t length) {
  if (set == nullptr || !set->starts[(unsigned char)text[0]]) return nullptr;
  // The check for the ending null at the given length makes it a whole-word match: "ALIGN" does
  // not match the entry "ALIGNOF".
  for (const keyword *k = set->list; k->text != nullptr; ++k)
    if (k->text[0] == text[0] && strncmp(k->text, text, length) == 0 && k->text[length] == '\0') return k;
  return nullptr;
}

// MRI keywords: upper case or all lower case; INCLUDE only in upper case.
int mri_keyword(const char *text, size_t length) {
  if (length == 7 && memcmp(text, "INCLUDE", 7) == 0) return INCLUDE;
  // Guards the fixed buffer below; no word in mri_keywords is this long.
  if (length > 16) return 0;
  char upper[17];
  bool all_lower = true, all_upper = true;
  for (size_t i = 0; i < length; ++i) {
    if (islower((unsigned char)text[i])) all_upper = false;
    if (isupper((unsigned char)text[i])) all_lower = false;
    upper[i] = (char)toupper((unsigned char)text[i]);
  }
  // "LOAD" and "load" are keywords but "Load" is a name. Digits and punctuation clear neither
  // flag.
  if (!all_lower && !all_upper) return 0;
  static const keyword_set mri_keyword_set(mri_keywords);
  const keyword *k = find_keyword(&mri_keyword_set, upper, length);
  return k != nullptr ? k->token : 0;
}

// Callback the constructor installs in link_messages; source is the script_context stored there as
// location_source.
script_location current_location(void *source) {
  auto *ctx = static_cast<script_context *>(source);
  return script_location{lex_current_file_name(*ctx), (unsigned)lex_current_line(*ctx)};
}

// Saves the state for lex_pop_state. yylex moves between the version states by plain assignment
// instead, so one pop leaves them all.
void push_state(script_context &ctx, lex_start_state state) {
  ctx.lex.state_stack.push_back(ctx.lex.state);
  ctx.lex.state = state;
}

void warn_invalid_char(script_context &ctx, int c) {
  if (ctx.lex.input_treated_as_script) {
    vexa_set_error(vexa_err_format_unrecognised);
    report_message(ctx.messages, "%F%s: file not recognized: %E\n", lex_current_file_name(ctx));
  }
  char shown[8];
  if (char_is_print((unsigned char)c)) snprintf(shown, sizeof shown, "%c", c);
  else snprintf(shown, sizeof shown, "\\%03o", (unsigned)(unsigned char)c);
  report_message(ctx.messages, "%P:%pS: ignoring invalid character `%s'%s\n", nullptr, shown,
                 ctx.lex.state == STATE_EXPRESSION ? " in expression" : " in script");
}

// Leaves the include level whose input ended: END, or 0 at the outermost.
int end_of_level(script_context &ctx) {
  lex_state &lex = ctx.lex;
  yy_buffer *ended = yy_current_buffer(lex.scanner);
  yy_release_buffer(lex.scanner, ended);
  // The level holds what was current before the push, its buffer, line and sysroot flag, so
  // dropping it gives back the includer's position.
  lex_include_level &level = lex.include_stack[--lex.include_depth];
  // The push functions leave opened null; a stream stored there belongs to the level and is closed
  // with it.
  if (level.opened != nullptr) fclose(level.opened);
  level.opened = nullptr;
  if (lex.include_depth == 0) {
    lex.scanner.line_number = 0;
    if (level.buffer != nullptr) yy_select_buffer(lex.scanner, level.buffer);
    return 0;
  }
  yy_select_buffer(lex.scanner, level.buffer);
  lex.scanner.line_number = level.line;
  lex.sysrooted = level.sysrooted;
  // END tells the parser that an included input is finished while its includer goes on; the 0
  // above ends the whole input.
  return END;
}

}  // namespace

script_context::script_context(link_messages &messages_) : messages(messages_) {
  chunk_pool_begin(&pool, 1000, 0, malloc, free);
  messages.current_location = current_location;
  // The messages keep a pointer to this object, so a context must stay at its address while it is
  // registered.
  messages.location_source = this;
  lang_setup_tables(*this);
}

script_context::~script_context() {
  // Unwinds levels left open when scanning stopped early. Each turn releases the current buffer
  // and then selects the saved one, so that the next turn releases that.
  while (lex.include_depth > 0) {
    lex_include_level &level = lex.include_stack[--lex.include_depth];
    if (level.opened != nullptr) fclose(level.opened);
    yy_release_buffer(lex.scanner, yy_current_buffer(lex.scanner));
    if (level.buffer != nullptr) yy_select_buffer(lex.scanner, level.buffer);
  }
  yy_scanner_destroy(lex.scanner);
  // Another context may have registered with the same messages since; its hook must be left in
  // place.
  if (messages.location_source == this) {
    messages.current_location = nullptr;
    messages.location_source = nullptr;
  }
  chunk_pool_free(&pool, nullptr);
}

const char *lex_current_file_name(const script_context &ctx) {
  // Once every level has ended, messages still name the input pushed last.
  if (ctx.lex.include_depth == 0) return ctx.lex.last_name;
  return ctx.lex.include_stack[ctx.lex.include_depth - 1].name;
}

int lex_current_line(const script_context &ctx) { return ctx.lex.scanner.line_number; }

void lex_push_input_file(script_context &ctx, FILE *stream, const char *name, bool sysrooted) {
  lex_state &lex = ctx.lex;
  // Tested before the index is used, since include_stack has a fixed size.
  if (lex.include_depth >= max_include_depth) report_message(ctx.messages, "%F:includes nested too deeply\n");
  lex_include_level &level = lex.include_stack[lex.include_depth++];
  // The name is that of the new input, but the buffer, line and sysroot flag are those of the old
  // one. They must be saved before the assignments below overwrite them.
  level = lex_include_level{yy_current_buffer(lex.scanner), lang_strdup(ctx, name), lex.scanner.line_number,
                            lex.sysrooted, nullptr};
  lex.last_name = level.name;
  lex.scanner.line_number = 1;
  lex.sysrooted = sysrooted;
  lex.scanner.input = stream;
  if (lex.scanner.output == nullptr) lex.scanner.output = stdout;
  yy_select_buffer(lex.scanner, yy_create_buffer(lex.scanner, stream, yy_default_buffer_size));
}

// Scans text as if it were an included file. The caller gives the line so that messages can point
// to where the text came from; the sysroot flag stays as it was.
void lex_push_string(script_context &ctx, const char *text, const char *name, int line) {
  lex_state &lex = ctx.lex;
  if (lex.include_depth >= max_include_depth) report_message(ctx.messages, "%F: macros nested too deeply\n");
  if (lex.scanner.output == nullptr) lex.scanner.output = stdout;
  lex_include_level &level = lex.include_stack[lex.include_depth++];
  level = lex_include_level{yy_current_buffer(lex.scanner), lang_strdup(ctx, name), lex.scanner.line_number,
                            lex.sysrooted, nullptr};
  lex.last_name = level.name;
  lex.scanner.line_number = line;
  yy_scan_bytes(lex.scanner, text, strlen(text));
}

// Each lex_enter function needs a matching lex_pop_state. The new state applies from the next
// token yylex scans, not to one already returned.
void lex_enter_script(script_context &ctx) { push_state(ctx, STATE_SCRIPT); }
void lex_enter_input_list(script_context &ctx) { push_state(ctx, STATE_INPUT_LIST); }
void lex_enter_expression(script_context &ctx) { push_state(ctx, STATE_EXPRESSION); }
void lex_enter_mri(script_context &ctx) { push_state(ctx, STATE_MRI); }
void lex_enter_section_body(script_context &ctx) { push_state(ctx, STATE_SECTION_BODY); }
void lex_enter_version_start(script_context &ctx) { push_state(ctx, STATE_VERSION_START); }
void lex_enter_version_script(script_context &ctx) { push_state(ctx, STATE_VERSION_SCRIPT); }
void lex_pop_state(script_context &ctx) {
  // A pop without a matching enter leaves the state unchanged.
  if (ctx.lex.state_stack.empty()) return;
  ctx.lex.state = ctx.lex.state_stack.back();
  ctx.lex.state_stack.pop_back();
}

// Moves the scan position back over the last token so that the next yylex call reads it again,
// perhaps in another state. It undoes one token: the lengths are cleared, so a second call does
// nothing.
void lex_backup(script_context &ctx) {
  lex_state &lex = ctx.lex;
  if (lex.scanner.token_start >= lex.backup_length) lex.scanner.token_start -= lex.backup_length;
  for (size_t i = 0; i < lex.backup_lines; ++i) --lex.scanner.line_number;
  lex.backup_length = 0;
  lex.backup_lines = 0;
}

// Returns the next token, with its value in lex.value; 0 is the end of input. Each round either
// passes over blanks, comments or a stray character and starts again, or measures the number,
// operator and name at the position and takes the longest. Nothing is consumed until the winner is
// known.
int yylex(script_context &ctx) {
  lex_state &lex = ctx.lex;
  if (lex.parser_mode != parser_mode_none) {
    static const int start_tokens[] = {0, INPUT_SCRIPT, INPUT_MRI_SCRIPT, INPUT_VERSION_SCRIPT,
                                       INPUT_SECTION_ORDERING_SCRIPT, INPUT_DYNAMIC_LIST, INPUT_DEFSYM};
    int mode = lex.parser_mode;
    // The start token, which tells the parser what kind of input follows, is given once; clearing
    // the mode makes the next call scan text.
    lex.parser_mode = parser_mode_none;
    if (mode < 0 || mode > 6) internal_error_abort(ctx.messages, __FILE__, __LINE__, __func__);
    lex.backup_length = 0;
    return start_tokens[mode];
  }
  if (lex.include_depth == 0) return 0;
  yy_scanner &s = lex.scanner;
  scan sc{ctx, s};
  for (;;) {
    // Cleared each round, so that lex_backup goes back over the token alone and not over blanks or
    // comments before it.
    lex.backup_length = 0;
    lex.backup_lines = 0;
    sc.refresh();
    int c = sc.peek(0);
    lex_start_state state = lex.state;
    if (c == EOF) {
      int token = end_of_level(ctx);
      if (token == 0 || lex.include_depth == 0) return token;
      return token;
    }
    if (c == '\n') {
      sc.skip(1);
      ++s.line_number;
      lex.at_line_start = true;
      // Line ends are tokens in MRI scripts; elsewhere they are just blanks.
      if (state == STATE_MRI) {
        lex.backup_length = 1;
        return NEWLINE;
      }
      continue;
    }
    bool line_start = lex.at_line_start;
    lex.at_line_start = false;
    if (c == ' ' || c == '\t' || c == '\r') {
      size_t n = 1;
      for (int d; (d = sc.peek(n)) == ' ' || d == '\t' || d == '\r';) ++n;
      sc.skip(n);
      // Blanks do not end the line start in MRI, so an indented '*' or ';' still begins a comment
      // line.
      if (state == STATE_MRI) lex.at_line_start = line_start;
      continue;
    }
    // In the initial state, text is copied to the output stream and yields no tokens.
    if (state == STATE_INITIAL) {
      sc.skip(1);
      putc(c, s.output);
      continue;
    }
    // Comments.
    if (c == '/' && sc.peek(1) == '*' && state != STATE_MRI) {
      size_t n = 2;
      for (;;) {
        int d = sc.peek(n);
        // The loop has no exit of its own at end of input; it relies on this report not returning.
        if (d == EOF) report_message(ctx.messages, "%F%P: EOF in comment\n");
        if (d == '*' && sc.peek(n + 1) == '/') {
          n += 2;
          break;
        }
        if (d == '\n') ++s.line_number;
        ++n;
        // Keep the buffer small on long comments.
        if (n > 4096) {
          sc.skip(n);
          // Offsets count from the new scan position after the skip, so n restarts at 0.
          n = 0;
        }
      }
      sc.skip(n);
      continue;
    }
    // The newline is left for the next round to count, except in MRI: there it is consumed too, so
    // the comment's line end gives no NEWLINE token.
    if (c == '#' && state != STATE_INPUT_LIST) {
      size_t n = 1;
      while (sc.peek(n) != '\n' && sc.peek(n) != EOF) ++n;
      if (state == STATE_MRI && sc.peek(n) == '\n') {
        ++n;
        ++s.line_number;
        lex.at_line_start = true;
      }
      sc.skip(n);
      continue;
    }
    // Away from the line start these two are MRI operators. The newline stays unread here and
    // comes back as NEWLINE.
    if (state == STATE_MRI && line_start && (c == '*' || c == ';')) {
      size_t n = 1;
      while (sc.peek(n) != '\n' && sc.peek(n) != EOF) ++n;
      sc.skip(n);
      continue;
    }
    // Quoted names.
    if (c == '"' && state != STATE_MRI && state != STATE_VERSION_START && state != STATE_VERSION_SCRIPT) {
      size_t n = 1;
      size_t lines = 0;
      while (sc.peek(n) != '"' && sc.peek(n) != EOF) {
        if (sc.peek(n) == '\n') ++lines;
        ++n;
      }
      // Without a closing quote nothing is consumed; the code falls through, and the quote alone
      // is dealt with as a stray character.
      if (sc.peek(n) == '"') {
        // Copied before the skip, which moves the start. For "ab" in quotes n is 3, so 2
        // characters are copied and 4 are passed.
        lex.value.name = lang_strndup(ctx, sc.text_at_start() + 1, n - 1);
        sc.skip(n + 1);
        s.line_number += (int)lines;
        lex.backup_length = n + 1;
        lex.backup_lines = lines;
        return NAME;
      }
    }

    // Candidates, longest first; on equal length numbers, then operators
    // and keywords, then names.
    size_t best = 0;
    int token = 0;
    bool is_number = false;
    uint64_t number = 0;
    bool hex_prefix = false;
    size_t digits_at = 0, digit_count = 0;
    // Outside script state a number may begin with a hex letter, as in FFh, so those letters are
    // tried too.
    bool may_be_number = (c >= '0' && c <= '9') || c == '$' || (state != STATE_SCRIPT && digit_value(c) < 16);
    if (may_be_number && (state == STATE_SCRIPT || state == STATE_EXPRESSION || state == STATE_MRI)) {
      uint64_t v = 0;
      if (state != STATE_SCRIPT) {
        size_t n = sc.suffixed_number(&v);
        if (n > best) {
          best = n;
          number = v;
          is_number = true;
          hex_prefix = false;
        }
      }
      bool prefix = false;
      size_t at = 0, count = 0;
      size_t n = sc.plain_number(&v, &prefix, &at, &count);
      // For "0x10" in an expression, suffixed_number reads "0x" as hex 0 over 2 characters; this
      // form covers 4 and gives 16, so it replaces the other.
      if (n > best) {
        best = n;
        number = v;
        is_number = true;
        hex_prefix = prefix;
        digits_at = at;
        digit_count = count;
      }
    }
    const op_set *ops = nullptr;
    const keyword_set *keywords = nullptr;
    size_t name_length = 0;
    int name_token = NAME;
    switch (state) {
      case STATE_SCRIPT:
        ops = &script_op_set;
        keywords = &script_keyword_set;
        name_length = sc.run(script_first, script_rest);
        break;
      case STATE_INPUT_LIST:
        ops = &input_list_op_set;
        keywords = &input_list_keyword_set;
        // At least one name character must follow "-l"; a '-' cannot begin a plain input name.
        if (c == '-' && sc.peek(1) == 'l' && script_rest.has(sc.peek(2))) {
          size_t n = 2;
          while (script_rest.has(sc.peek(n))) ++n;
          name_length = n;
          name_token = LNAME;
        } else {
          name_length = sc.run(input_first, script_rest);
        }
        break;
      case STATE_EXPRESSION:
        ops = &expression_op_set;
        keywords = &expression_keyword_set;
        name_length = sc.run(expression_first, expression_rest);
        // A '/' cannot begin a name in this state, so the section name /DISCARD/ is matched whole;
        // its 9 characters beat the division operator's 1.
        if (c == '/') {
          static const char discard[] = "/DISCARD/";
          size_t i = 0;
          while (i < 9 && sc.peek(i) == discard[i]) ++i;
          if (i == 9) name_length = 9;
        }
        break;
      case STATE_MRI:
        ops = &mri_op_set;
        name_length = sc.run(mri_first, mri_rest);
        break;
      case STATE_SECTION_BODY:
        ops = &section_body_op_set;
        keywords = &section_body_keyword_set;
        name_length = sc.run(wildcard, wildcard);
        break;
      // Nothing but the opening brace is a token here; other characters reach the invalid
      // character warning.
      case STATE_VERSION_START:
        if (c == '{') {
          sc.skip(1);
          lex.backup_length = 1;
          lex.state = STATE_VERSION_SCRIPT;
          return '{';
        }
        break;
      case STATE_VERSION_SCRIPT:
        if (c == '{') {
          sc.skip(1);
          lex.backup_length = 1;
          lex.version_node_depth = 0;
          lex.state = STATE_VERSION_NODE;
          return '{';
        }
        ops = &version_script_op_set;
        name_length = sc.run(vers_tag_first, vers_tag_rest);
        name_token = VERS_TAG;
        break;
      case STATE_VERSION_NODE:
        if (c == '{' || c == '}') {
          sc.skip(1);
          lex.backup_length = 1;
          // Braces nested in a node are counted so that its own closing brace can be told apart.
          // In "{ a { b; } }" the depth goes 0, 1, 0, and the last brace finds 0 and returns to
          // the version script state.
          if (c == '{') ++lex.version_node_depth;
          else if (lex.version_node_depth-- == 0) lex.state = STATE_VERSION_SCRIPT;
          return c;
        }
        ops = &version_node_op_set;
        keywords = &version_node_keyword_set;
        name_length = sc.vers_identifier();
        name_token = VERS_IDENTIFIER;
        break;
      default: break;
    }
    int op_token = 0;
    size_t op_length = ops != nullptr ? sc.op_match(ops, &op_token) : 0;
    if (op_length > best) {
      best = op_length;
      token = op_token;
      is_number = false;
    }
    // The test is strict, so "FFh" in an expression is the number 255 although a name of the same
    // length matches, and "=" in a section body stays an operator.
    if (name_length > best) {
      best = name_length;
      is_number = false;
      token = name_token;
      // Taken before the skip, and valid only until a peek refills the buffer. The LIST case below
      // peeks again, but returns without using the text.
      const char *text = sc.text_at_start();
      sc.skip(best);
      lex.backup_length = best;
      if (state == STATE_MRI) {
        int k = mri_keyword(text, best);
        if (k == LIST) {  // LIST takes the rest of its line
          size_t n = 0;
          while (sc.peek(n) != '\n' && sc.peek(n) != EOF) ++n;
          sc.skip(n);
          // The rest of the line is gone as well, so going back by the keyword's length would land
          // in the wrong place; 0 turns lex_backup off.
          lex.backup_length = 0;
        }
        if (k != 0) return k;
      } else if (const keyword *k = find_keyword(keywords, text, best)) {
        return k->token;
      }
      size_t skip = token == LNAME ? 2 : 0;  // an LNAME's value is the text after "-l"
      lex.value.name = lang_strndup(ctx, text + skip, best - skip);
      return token;
    }
    if (best == 0) {
      // Passes one character so that the loop moves on. An input list copies it to the output;
      // other states warn.
      sc.skip(1);
      if (state == STATE_INPUT_LIST) putc(c, s.output);
      else warn_invalid_char(ctx, c);
      continue;
    }
    const char *text = sc.text_at_start();
    sc.skip(best);
    lex.backup_length = best;
    if (is_number) {
      lex.value.integer = number;
      // The digit text is kept for plain 0x numbers because the value loses leading zeros:
      // "0x00ff" gives 255 and "00ff". Other forms leave it null.
      lex.value.digits = hex_prefix ? lang_strndup(ctx, text + digits_at, digit_count) : nullptr;
      return INT;
    }
    lex.value.token = token;
    return token;
  }
}
