// String, floating-point, Base64 and binary-file data, and the readers of
// double-quoted string operands.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "support/char_class.h"

namespace {

// Turns the operands of data directives into bytes in the current section: quoted strings, Base64
// text, binary files and floating-point numbers. The readers walk the shared line_scan_cursor, and
// string_literal_next_char decodes one character at a time for both stringer and the string
// operand readers. When an operand is malformed, the reader reports it, skips the rest of the
// statement and returns null, false or a negative size, so its caller just returns. Bytes stored
// before the error stay in the section.
constexpr int STRING_END = 256;
// Leaves room for the largest size float_type_size gives, 12 bytes.
constexpr int FLOAT_BYTES_MAX = 16;

void mark_data() { riscv_switch_mapping_state(MAP_DATA, 0, false); }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stores one character in a cell of 8, 16, 32 or 64 bits, zero-filled around its single byte. 'A'
// at width 32 becomes 41 00 00 00 on a little-endian target and 00 00 00 41 on a big-endian one.
// Zero is accepted in a section without contents, where any other value is an error.
void stringer_append_char(int value, int width) {
  if (value != 0 && section_without_contents(current_section))
    quisk_error("attempt to store non-empty string in section `%s'", current_section->name);
  if (width != 8 && width != 16 && width != 32 && width != 64) quisk_internal_error("read.c", __LINE__, __func__);
  int bytes = width / 8;
  char *place = frag_reserve_fixed(size_t(bytes));
  memset(place, 0, size_t(bytes));
  place[target_is_big_endian ? bytes - 1 : 0] = char(value);
}

// One Base64 character of a block; false after an error was reported.
bool base64_char(int position, int *value, bool *padding, bool *early_end) {
  // After a padding "=" only another "=" may follow in the block.
  char c = *line_scan_cursor;
  if (c == '\0' || c == '\n') {
    quisk_error("end of line encountered inside .base64 string");
    return false;
  }
  if (c == '"') {
    // One digit carries just 6 bits, less than a byte, so a block needs two characters before the
    // string may end. The closing quote is left for the caller to consume.
    if (position < 2) {
      quisk_error(".base64 string terminated unexpectedly");
      return false;
    }
    quisk_warning(".base64 string terminated early");
    *early_end = true;
    return true;
  }
  ++line_scan_cursor;
  if (c == '=') {
    if (position == 0) {
      quisk_error("the equals character cannot start a block of four base64 encoded bytes");
      return false;
    }
    if (position == 1) {
      quisk_error("the equals character cannot be the second character in a block of four base64 encoded bytes");
      return false;
    }
    *padding = true;
    *value = 0;
    return true;
  }
  // The pointer addresses this position's element in the caller's array of four, so index -1 is
  // the flag for position 2. This refuses a block such as "TQ=x".
  if (position == 3 && padding[-1]) {
    quisk_error("equals character only allowed at end of .base64 string");
    return false;
  }
  *value = base64_digit_value((unsigned char)c);
  if (*value < 0) {
    if (char_has_class((unsigned char)c, CHAR_CLASS_PRINT)) quisk_error("invalid character '%c' found inside .base64 string", c);
    else quisk_error("invalid character %#x found inside .base64 string", (unsigned char)c);
    return false;
  }
  return true;
}

}  // namespace

// Returns a byte from 0 to 255, or STRING_END, which lies outside that range so that a NUL written
// as an escape is still data. The opening quote must already have been passed.
int string_literal_next_char() {
  int c = (unsigned char)*line_scan_cursor++;
  if (c == '"') return STRING_END;
  if (c == '\0') {
    // Stepping back keeps the cursor on the terminating NUL, so the caller sees the end of the
    // input instead of reading beyond it.
    --line_scan_cursor;
    return STRING_END;
  }
  // The string carries on over the line end, so the line counters have to be advanced here.
  if (c == '\n') {
    quisk_warning("unterminated string; newline inserted");
    advance_line_counters();
    return '\n';
  }
  if (c != '\\') return c;
  int e = (unsigned char)*line_scan_cursor++;
  switch (e) {
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'x':
    case 'X': {
      // Takes as many hex digits as follow and keeps the low 8 bits: \x141 gives 0x41, and \x with
      // no digit gives 0.
      int value = 0;
      while (hex_value((unsigned char)*line_scan_cursor) >= 0) value = (value * 16 + hex_value((unsigned char)*line_scan_cursor++)) & 0xff;
      return value;
    }
    case '\0':
      --line_scan_cursor;
      return STRING_END;
    case '\n':
      quisk_warning("unterminated string; newline inserted");
      advance_line_counters();
      return '\n';
    default:
      if (e >= '0' && e <= '9') {
        // Up to three digits in base 8, cut to a byte: \101 gives 65 and \777 gives 255. The
        // digits 8 and 9 are let through with their own values, so \18 gives 1 * 8 + 8 = 16.
        int value = e - '0';
        for (int i = 1; i < 3 && *line_scan_cursor >= '0' && *line_scan_cursor <= '9'; ++i)
          value = value * 8 + (*line_scan_cursor++ - '0');
        return value & 0xff;
      }
      return e;
  }
}

// The result lives in the notes pool, so the caller does not free it. It may contain NUL bytes,
// which is why the length is returned separately.
char *take_string_operand(int *length) {
  skip_blank();
  if (*line_scan_cursor != '"') {
    quisk_error("missing string");
    skip_line_rest();
    *length = 0;
    return nullptr;
  }
  ++line_scan_cursor;
  string_buffer text;
  strbuf_init(&text);
  for (int c; (c = string_literal_next_char()) != STRING_END;) strbuf_append_char(&text, char(c));
  char *copy = static_cast<char *>(notes_memdup(text.chars, text.len, text.len + 1));
  *length = int(text.len);
  strbuf_free(&text);
  return copy;
}

// For operands used as C strings, where an embedded NUL would cut the text short. After that error
// the length still holds the full count, so callers must test the pointer.
char *take_c_string_operand(int *length) {
  char *text = take_string_operand(length);
  if (text != nullptr && memchr(text, '\0', size_t(*length)) != nullptr) {
    quisk_error("this string may not contain '\\0'");
    // As for a missing string: no result means the statement is skipped.
    skip_line_rest();
    return nullptr;
  }
  return text;
}

// The argument packs two things: the low bit asks for a terminating zero and the rest is the width
// in bits. 8 means plain bytes, 9 bytes with a terminator, and 17 16-bit cells with a terminator.
void stringer(int argument) {
  int width = argument & ~1;
  bool terminate = (argument & 1) != 0;
  mark_data();
  if (current_section == absolute_section) {
    quisk_error("strings must be placed into a section");
    skip_line_rest();
    return;
  }
  skip_blank();
  if (is_end_of_stmt(*line_scan_cursor)) {
    expect_line_end();
    return;
  }
  for (;;) {
    skip_blank();
    char c = *line_scan_cursor;
    if (c == ',') {
      ++line_scan_cursor;
      continue;
    }
    if (c == '<') {
      ++line_scan_cursor;
      offsetT value = parse_single_number();
      // A number in angle brackets is cut to its low byte and gets no terminator of its own.
      stringer_append_char(int(value & 0xff), width);
      if (*line_scan_cursor != '>') {
        quisk_error("expected <nn>");
        skip_line_rest();
        return;
      }
      ++line_scan_cursor;
      continue;
    }
    if (c != '"') break;
    ++line_scan_cursor;
    // Strings with nothing but blanks between them are joined before the terminator is added: "a"
    // "b" gives a, b, 0, while "a","b" gives a, 0, b, 0.
    for (;;) {
      for (int ch; (ch = string_literal_next_char()) != STRING_END;) stringer_append_char(ch, width);
      skip_blanks();
      if (*line_scan_cursor != '"') break;
      ++line_scan_cursor;
    }
    if (terminate) stringer_append_char(0, width);
  }
  expect_line_end();
}

void s_base64_data(int) {
  if (current_section == absolute_section) {
    quisk_error("base64 strings must be placed into a section");
    skip_line_rest();
    return;
  }
  skip_blank();
  if (is_end_of_stmt(*line_scan_cursor)) {
    quisk_error("a string must follow the .base64 pseudo-op");
    skip_line_rest();
    return;
  }
  mark_data();
  for (;;) {
    skip_blanks();
    if (*line_scan_cursor != '"') {
      quisk_error("expected double quote enclosed string as argument to .base64 pseudo-op");
      skip_line_rest();
      return;
    }
    ++line_scan_cursor;
    bool padded = false;
    // Each pass decodes a block of four characters into one to three bytes. "TWFu" has the values
    // 19, 22, 5 and 46 and gives 77, 97 and 110; "TWE=" gives two bytes and "TQ==" one.
    for (;;) {
      int values[4] = {};
      bool pad[4] = {};
      bool early = false;
      // Counts the characters read before an early closing quote: "TQ" leaves 2, so just the first
      // byte is stored.
      int used = 0;
      for (int position = 0; position < 4; ++position) {
        if (!base64_char(position, &values[position], &pad[position], &early)) {
          skip_line_rest();
          return;
        }
        if (early) break;
        ++used;
      }
      bool padding = pad[2] || pad[3];
      char *out = frag_reserve_fixed(1);
      out[0] = char((values[0] << 2) | (values[1] >> 4));
      if (used >= 3 && !pad[2]) {
        out = frag_reserve_fixed(1);
        out[0] = char(((values[1] & 15) << 4) | (values[2] >> 2));
      }
      if (used == 4 && !padding) {
        out = frag_reserve_fixed(1);
        out[0] = char(((values[2] & 3) << 6) | values[3]);
      }
      if (padding) padded = true;
      char next = *line_scan_cursor;
      if (next == '"') {
        ++line_scan_cursor;
        break;
      }
      if (early) break;
      if (base64_digit_value((unsigned char)next) >= 0 || next == '=') {
        // Padding ends the data, so another block after it is refused, though the bytes before it
        // are already stored.
        if (padded) {
          quisk_error("no base64 characters expected after '=' padding characters");
          skip_line_rest();
          return;
        }
        continue;
      }
      quisk_error(".base64 string must have a terminating double quote character");
      skip_line_rest();
      return;
    }
    skip_blanks();
    if (*line_scan_cursor != ',') break;
    ++line_scan_cursor;
  }
  expect_line_end();
}

// The whole statement is parsed before the file is opened, so the later error paths have no line
// to skip. A count that is missing or zero leaves count at -1, which stands for everything after
// the skipped part.
void s_include_binary(int) {
  mark_data();
  skip_blank();
  int length;
  char *name = take_string_operand(&length);
  if (name == nullptr) return;
  offsetT skip = 0;
  offsetT count = -1;
  skip_blank();
  if (*line_scan_cursor == ',') {
    ++line_scan_cursor;
    skip = parse_absolute_value();
    skip_blank();
    if (*line_scan_cursor == ',') {
      ++line_scan_cursor;
      expressionS e;
      expr_parse(0, &e, EXPR_MODE_FOLD);
      if (e.op != OP_CONSTANT && e.op != OP_ABSENT) quisk_error("bad or irreducible absolute expression");
      if (e.op != OP_CONSTANT || e.add_number == 0) quisk_warning(".incbin count zero, ignoring `%s'", name);
      else count = e.add_number;
    }
  }
  expect_line_end();

  FILE *file = fopen(name, "rb");
  const char *path = name;
  // The name is tried as written first; the include directories are searched for relative names
  // alone. path ends up as the name that was opened, for the messages and the dependency list.
  if (file == nullptr && name[0] != '/') {
    for (size_t i = 0; i < include_dir_count && file == nullptr; ++i) {
      path = notes_join_strings(include_dirs[i], "/", name, nullptr);
      file = fopen(path, "rb");
    }
  }
  if (file == nullptr) {
    quisk_error("file not found: %s", name);
    return;
  }
  struct stat info;
  // The size comes from seeking to the end, so directories, pipes and devices are refused.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    quisk_error("unable to include `%s'", path);
    fclose(file);
    return;
  }
  dependency_note_file(path);
  if (fseeko(file, 0, SEEK_END) != 0) {
    quisk_error("seek to end of .incbin file failed `%s'", path);
    fclose(file);
    return;
  }
  offsetT size = offsetT(ftello(file));
  if (count < 0) count = size - skip;
  // Comparing count with size - skip avoids adding two numbers that could overflow. For a file of
  // 100 bytes and a skip of 30, a missing count becomes 70 and a count of 80 is refused.
  if (skip < 0 || size < 0 || count < 0 || skip > size || count > size - skip) {
    quisk_error("skip (%ld) or count (%ld) invalid for file size (%ld)", long(skip), long(count), long(size));
    fclose(file);
    return;
  }
  if (fseeko(file, off_t(skip), SEEK_SET) != 0) {
    quisk_error("could not skip to %ld in file `%s'", long(skip), path);
    fclose(file);
    return;
  }
  char *place = frag_reserve_fixed(size_t(count));
  size_t got = fread(place, 1, size_t(count), file);
  if (offsetT(got) < count) {
    quisk_warning("truncated file `%s', %ld of %ld bytes read", path, long(got), long(count));
    // The space is already reserved at full size, so the part that could not be read is cleared.
    memset(place + got, 0, size_t(count) - got);
  }
  fclose(file);
}

// Sizes in bytes, used for the hexadecimal form and for a repeat without a value. Ordinary
// literals get their size from md_float_literal.
int float_type_size(int type_letter) {
  switch (type_letter) {
    case 'b': case 'B': case 'h': case 'H': return 2;
    case 'f': case 'F': case 's': case 'S': return 4;
    case 'd': case 'D': case 'r': case 'R': return 8;
    case 'x': case 'X': case 'p': case 'P': return 12;
    default: return -1;
  }
}

static int float_operand_bytes(int type_letter, char *buffer) {
  skip_blank();
  // Drops a two-character prefix such as the 0f in 0f1.5.
  if (line_scan_cursor[0] == '0' && char_has_class((unsigned char)line_scan_cursor[1], CHAR_CLASS_ALPHA))
    line_scan_cursor += 2;
  if (*line_scan_cursor == ':') {
    ++line_scan_cursor;
    int size = float_type_size(type_letter);
    if (size < 0) {
      quisk_error("unknown floating type '%c'", type_letter);
      skip_line_rest();
      return -1;
    }
    // After a colon come the raw bits in hex, most significant digit first, with missing digits
    // counting as zero. For type f, :3f80 fills 3f 80 00 00, which a little-endian target stores
    // as 00 00 80 3f.
    unsigned char bytes[FLOAT_BYTES_MAX] = {};
    int count = 0;
    bool high = true;
    for (;; ++line_scan_cursor) {
      char c = *line_scan_cursor;
      if (c == '_') continue;
      int value = hex_value((unsigned char)c);
      if (value < 0) break;
      if (high) {
        // Checked on the high digit because the low one goes into a byte already counted.
        // Underscores do not change which half comes next.
        if (count >= size) {
          quisk_warning("floating point constant too large");
          skip_line_rest();
          return -1;
        }
        bytes[count++] = (unsigned char)(value << 4);
      } else {
        bytes[count - 1] |= (unsigned char)value;
      }
      high = !high;
    }
    for (int i = 0; i < size; ++i) buffer[i] = char(target_is_big_endian ? bytes[i] : bytes[size - 1 - i]);
    return size;
  }
  int size = 0;
  const char *error = md_float_literal(type_letter, buffer, &size);
  if (error != nullptr) {
    quisk_error("bad floating literal: %s", error);
    skip_line_rest();
    return -1;
  }
  return size;
}

void s_float_data(int type_letter) {
  skip_blank();
  if (is_end_of_stmt(*line_scan_cursor)) {
    expect_line_end();
    return;
  }
  if (current_section == absolute_section) {
    quisk_error("attempt to store float in absolute section");
    skip_line_rest();
    return;
  }
  if (section_without_contents(current_section)) {
    quisk_error("attempt to store float in section `%s'", current_section->name);
    skip_line_rest();
    return;
  }
  mark_data();
  do {
    char buffer[FLOAT_BYTES_MAX];
    int size = float_operand_bytes(type_letter, buffer);
    if (size < 0) return;
    memcpy(frag_reserve_fixed(size_t(size)), buffer, size_t(size));
    skip_blank();
  } while (*line_scan_cursor++ == ',');
  // The loop test steps past the character it examines, so the one that was not a comma is given
  // back.
  --line_scan_cursor;
  expect_line_end();
}

// Without a value the pattern is zeros of the type's size. A count of zero or less emits nothing,
// but the line is still checked to its end.
void s_float_repeat(int type_letter) {
  mark_data();
  offsetT count = parse_absolute_value();
  char buffer[FLOAT_BYTES_MAX] = {};
  int size = float_type_size(type_letter);
  skip_blank();
  if (*line_scan_cursor == ',') {
    ++line_scan_cursor;
    size = float_operand_bytes(type_letter, buffer);
    if (size < 0) return;
  }
  if (size < 0) return;
  // One repeated pattern, however large the count.
  if (count > 0) memcpy(frag_close_variable(FRAG_FILL, size_t(size), size, 0, nullptr, count, nullptr), buffer, size_t(size));
  expect_line_end();
}
