// The disassemble-info record's set-up, its default callbacks, disassembler
// selection and the "-M" option helpers.
#include "disasm/disasm_info.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "disasm/riscv_dis.h"
#include "vexa/error.h"

namespace {

// Null until a client installs a table. Only the pointer is kept, so the table must outlive its
// use.
const disasm_object_queries *object_queries = nullptr;

// The library's message printer: the program's name first, standard
// output flushed before.
void default_message_handler(const char *format, ...) {
  va_list args;
  va_start(args, format);
  _vexa_emit_error_message_va(format, args);
  va_end(args);
}

// Never null, since the setter swaps a null handler for the default; disasm_report therefore calls
// it unchecked.
disasm_message_handler message_handler = default_message_handler;

// Unlike isspace, this ignores the locale and accepts a char of negative value.
bool is_option_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void disasm_set_object_queries(const disasm_object_queries *queries) { object_queries = queries; }
const disasm_object_queries *disasm_get_object_queries() { return object_queries; }

void disasm_set_message_handler(disasm_message_handler handler) {
  message_handler = handler ? handler : default_message_handler;
}

// Formats first and passes the result under "%s", so a percent sign in the finished text is not
// read as a conversion. Text past 1023 characters is cut off.
void disasm_report(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  message_handler("%s", text);
}

// Wipes the record, so call it before filling in any field. The zeros carry meaning: stop_address
// 0 sets no limit on reads, and a null direct_text sends tokens to the styled printer.
void init_disasm_info(disasm_info *info, void *stream, disasm_plain_printer plain,
                      disasm_styled_printer styled) {
  memset(info, 0, sizeof *info);
  info->print_plain_text = plain;
  info->print_styled_text = styled;
  info->stream = stream;
  info->byte_order = info->code_byte_order = info->display_byte_order = 2;
  info->octets_in_byte = 1;
  info->read_memory = read_memory_from_buffer;
  info->memory_error = report_memory_error;
  info->print_address = print_plain_address;
  info->symbol_at_address = no_symbol_at_address;
  info->symbol_is_usable = every_symbol_valid;
}

void set_disassembler_printers(disasm_info *info, void *stream, disasm_plain_printer plain,
                               disasm_styled_printer styled) {
  info->stream = stream;
  info->print_plain_text = plain;
  info->print_styled_text = styled;
}

// Byte order and machine do not affect the choice. Any other architecture gives null, which the
// caller must check for.
print_insn_function select_disassembler(uint32_t architecture, bool, uint64_t, const vexa *file) {
  if (architecture == DISASM_ARCH_RISCV)
    return riscv_disassembler_for(file);
  return nullptr;
}

// Needs architecture set beforehand, and must follow init_disasm_info, which would put the
// permissive symbol filter back.
void init_disassembler_for_target(disasm_info *info) {
  if (info && info->architecture == DISASM_ARCH_RISCV) {
    info->symbol_is_usable = riscv_symbol_filter;
    info->styled_output = 1;
  }
}

// The architecture must still be the one used at set-up, and target_private must be null or come
// from malloc, as it goes to free.
void free_disassembler_for_target(disasm_info *info) {
  if (info && info->architecture == DISASM_ARCH_RISCV) {
    riscv_free_disassembler_state();
    free(info->target_private);
  }
}

void print_disassembler_options_help(FILE *stream) { riscv_print_option_help(stream); }

// Strips the tail, turns inner spaces into commas, then squeezes runs of commas: " a,, b ,"
// becomes " a,, b", then ",a,,,b", then "a,b".
char *tidy_option_string(char *text) {
  if (!text)
    return nullptr;
  size_t len = strlen(text);
  while (len > 0 && (text[len - 1] == ',' || is_option_space(text[len - 1])))
    text[--len] = '\0';
  for (size_t i = 0; i < len; ++i)
    if (is_option_space(text[i]))
      text[i] = ',';
  size_t out = 0;
  for (size_t i = 0; i < len; ++i) {
    // Drops leading and repeated commas. As out never passes i, the copy cannot overwrite text
    // still to be read.
    if (text[i] == ',' && (out == 0 || text[out - 1] == ','))
      continue;
    text[out++] = text[i];
  }
  text[out] = '\0';
  return out ? text : nullptr;
}

// A comma ends a word just as NUL does, so "abc,def" equals "abc", while "ab" sorts before "abc".
int compare_option_words(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = (*a == ',' ) ? 0 : (unsigned char)*a;
    int cb = (*b == ',' ) ? 0 : (unsigned char)*b;
    if (ca != cb || ca == 0)
      return ca - cb;
  }
}

void disasm_assert_fail(const char *file, int line) {
  disasm_report("assertion fail %s:%d", file, line);
  disasm_report("Please report this bug");
  abort();
}

int read_memory_from_buffer(uint64_t address, vexa_byte *destination, uint32_t length,
                            disasm_info *info) {
  // Addresses count units of this many octets, whereas length and buffer_length count octets.
  uint64_t o = info->octets_in_byte;
  // The usual case, a byte an octet, without the divisions.
  if (o == 1 && info->buffer && address >= info->buffer_address) {
    uint64_t offset = address - info->buffer_address;
    uint64_t total = info->buffer_length;
    // Subtracting instead of adding offset and length avoids wrap-around. With 10 octets and
    // offset 8, a length of 2 passes and 4 fails.
    if (offset > total || length > total - offset)
      return DISASM_STATUS_OUT_OF_BOUNDS;
    if (info->stop_address != 0 &&
        (address >= info->stop_address || length > info->stop_address - address))
      return DISASM_STATUS_OUT_OF_BOUNDS;
    // Instruction reads are of two or four bytes: copies of a fixed size
    // are inlined, a call per read is not.
    const vexa_byte *source = info->buffer + offset;
    if (length == 2)
      memcpy(destination, source, 2);
    else if (length == 4)
      memcpy(destination, source, 4);
    else
      memcpy(destination, source, length);
    return 0;
  }
  // Also reached for one-octet units when the buffer is null or the address lies below its start.
  uint64_t total = o ? info->buffer_length / o : 0;
  uint64_t units = o ? length / o : 0;
  uint64_t base = info->buffer_address;
  if (address < base)
    return DISASM_STATUS_OUT_OF_BOUNDS;
  uint64_t offset = address - base;
  if (offset > total || units > total - offset)
    return DISASM_STATUS_OUT_OF_BOUNDS;
  if (info->stop_address != 0 &&
      (address >= info->stop_address || units > info->stop_address - address))
    return DISASM_STATUS_OUT_OF_BOUNDS;
  // A read of length zero needs no buffer, but its address must still pass the range checks above.
  if (length && !info->buffer)
    return DISASM_STATUS_OUT_OF_BOUNDS;
  // The whole octet range must lie in the buffer, not just its target bytes.
  if (offset * o + length > info->buffer_length)
    return DISASM_STATUS_OUT_OF_BOUNDS;
  if (length)
    memcpy(destination, info->buffer + offset * o, length);
  return 0;
}

void report_memory_error(int status, uint64_t address, disasm_info *info) {
  if (status == DISASM_STATUS_OUT_OF_BOUNDS)
    info->print_plain_text(info->stream, "Address 0x%lx is out of bounds.\n", (unsigned long)address);
  else
    info->print_plain_text(info->stream, "Unknown error %d\n", status);
}

// Pads to at least eight digits, so 0x1000 prints as 0x00001000.
void print_plain_address(uint64_t address, disasm_info *info) {
  info->print_plain_text(info->stream, "0x%08lx", (unsigned long)address);
}

int no_symbol_at_address(uint64_t, disasm_info *) { return 0; }

bool every_symbol_valid(asymbol *, disasm_info *) { return true; }
