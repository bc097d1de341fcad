// The record a disassembler client fills for one section, the default
// callbacks, disassembler selection and the "-M" option helpers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "support/text_buffer.h"
#include "vexa/types.h"

enum disasm_text_style : int {
  dis_style_text = 0,
  dis_style_mnemonic = 1,
  dis_style_sub_mnemonic = 2,
  dis_style_assembler_directive = 3,
  dis_style_register = 4,
  dis_style_immediate = 5,
  dis_style_address = 6,
  dis_style_address_offset = 7,
  dis_style_symbol = 8,
  dis_style_comment_start = 9,
};

inline constexpr uint64_t DISASM_FLAG_WIDE = 0x10000000;
inline constexpr uint64_t DISASM_FLAG_MACHINE_GIVEN = 0x20000000;
inline constexpr uint64_t DISASM_FLAG_ALL_SECTIONS = 0x40000000;
inline constexpr uint64_t DISASM_FLAG_HAS_RELOCATION = 0x80000000;

inline constexpr uint32_t DISASM_ARCH_RISCV = 63;
inline constexpr uint64_t DISASM_MACH_RISCV64 = 164;
inline constexpr uint64_t DISASM_MACH_RISCV32 = 132;

// Status that read_memory_from_buffer returns for a read out of bounds.
inline constexpr int DISASM_STATUS_OUT_OF_BOUNDS = 5;

enum disasm_insn_kind : uint32_t {
  dis_noninsn = 0,
  dis_nonbranch = 1,
  dis_branch = 2,
  dis_condbranch = 3,
  dis_jsr = 4,
  dis_condjsr = 5,
  dis_dref = 6,
};

struct disasm_info;

typedef int (*disasm_plain_printer)(void *stream, const char *format, ...);
typedef int (*disasm_styled_printer)(void *stream, disasm_text_style style, const char *format, ...);
typedef int32_t (*print_insn_function)(uint64_t address, disasm_info *info);

struct disasm_info {
  disasm_plain_printer print_plain_text;
  disasm_styled_printer print_styled_text;
  void *stream;
  void *client_data;
  uint32_t flavour;
  uint32_t architecture;
  uint64_t machine;
  uint32_t byte_order;
  uint32_t code_byte_order;
  asection *section;
  asymbol **address_symbols;
  int32_t address_symbol_count;
  asymbol **symbol_table;
  int32_t symbol_table_position;
  int32_t symbol_table_size;
  uint64_t flags;
  arelent **dynamic_relocs;
  int64_t dynamic_reloc_count;
  void *target_private;
  int (*read_memory)(uint64_t address, vexa_byte *destination, uint32_t length, disasm_info *info);
  void (*memory_error)(int status, uint64_t address, disasm_info *info);
  void (*print_address)(uint64_t address, disasm_info *info);
  int (*symbol_at_address)(uint64_t address, disasm_info *info);
  bool (*symbol_is_usable)(asymbol *symbol, disasm_info *info);
  const vexa_byte *buffer;
  uint64_t buffer_address;
  uint64_t buffer_length;
  int32_t row_byte_count;
  int32_t byte_group_size;
  uint32_t display_byte_order;
  uint32_t octets_in_byte;
  int32_t zero_skip_threshold;
  int32_t zero_skip_at_end;
  uint8_t needs_relocations;
  uint8_t insn_details_set;
  uint8_t delay_slot_count;
  uint8_t data_size;
  uint32_t insn_kind;
  uint64_t target_address;
  uint64_t second_target_address;
  const char *options;
  uint64_t stop_address;
  uint64_t stop_offset;
  uint8_t styled_output;
  // When set, the printers append their text here, without styles, instead
  // of calling print_styled_text once per token; it must be the place the
  // callbacks write to, so that the two keep their order.
  text_buffer *direct_text;
};

// Writes a printer's tokens: straight into the client's direct_text when it
// gave one, else one print_styled_text call per token.
class disasm_text_out {
 public:
  explicit disasm_text_out(disasm_info *info) : info_(info), direct_(info->direct_text) {}

  void text(disasm_text_style style, const char *text) {
    if (direct_)
      text_buffer_put(direct_, text);
    else
      info_->print_styled_text(info_->stream, style, "%s", text);
  }
  // A text whose length is known; text[length] is its NUL.
  void text(disasm_text_style style, const char *text, size_t length) {
    if (direct_)
      text_buffer_put(direct_, text, length);
    else
      info_->print_styled_text(info_->stream, style, "%s", text);
  }
  // A text of at most seven characters, NUL-padded to eight: written as
  // one word.
  void short_text(disasm_text_style style, const char (&padded)[8], size_t length) {
    if (direct_) {
      char *at = text_buffer_room(direct_, 8);
      memcpy(at, padded, 8);
      text_buffer_commit(direct_, at + length);
    } else {
      info_->print_styled_text(info_->stream, style, "%s", padded);
    }
  }
  // One token of two texts.
  void text_pair(disasm_text_style style, const char *first, const char *second) {
    if (direct_) {
      text_buffer_put(direct_, first);
      text_buffer_put(direct_, second);
    } else {
      info_->print_styled_text(info_->stream, style, "%s%s", first, second);
    }
  }
  void character(disasm_text_style style, char c) {
    if (direct_) {
      text_buffer_put_char(direct_, c);
    } else {
      const char text[2] = {c, '\0'};
      info_->print_styled_text(info_->stream, style, "%s", text);
    }
  }
  // As "%d" prints the value.
  void decimal(disasm_text_style style, int64_t value) {
    if (direct_) {
      text_buffer_put_decimal(direct_, value);
    } else {
      char text[24];
      *put_decimal(text, value) = '\0';
      info_->print_styled_text(info_->stream, style, "%s", text);
    }
  }
  // As "0x%x" prints the value.
  void hex(disasm_text_style style, uint64_t value) {
    if (direct_) {
      text_buffer_put(direct_, "0x", 2);
      text_buffer_put_hex(direct_, value);
    } else {
      char text[24] = "0x";
      *put_hex(text + 2, value) = '\0';
      info_->print_styled_text(info_->stream, style, "%s", text);
    }
  }
  // Exactly digits hex digits, with "0x" before them when prefixed.
  void hex_digits(disasm_text_style style, uint64_t value, int digits, bool prefixed) {
    if (direct_) {
      if (prefixed)
        text_buffer_put(direct_, "0x", 2);
      text_buffer_put_hex_digits(direct_, value, digits);
    } else {
      char text[24] = "0x";
      char *at = prefixed ? text + 2 : text;
      *put_hex_digits(at, value, digits) = '\0';
      info_->print_styled_text(info_->stream, style, "%s", text);
    }
  }

 private:
  disasm_info *info_;
  text_buffer *direct_;
};

// What the printers need to know of sections, symbols and files.  The
// object-file library fills this table in (disasm_set_object_queries); until
// it does, sections count as code and mapping symbols are not consulted.
struct disasm_object_queries {
  const char *(*symbol_name)(const asymbol *symbol);
  // Value plus the address of the symbol's section.
  uint64_t (*symbol_address)(const asymbol *symbol);
  const asection *(*symbol_section)(const asymbol *symbol);
  flagword (*symbol_flags)(const asymbol *symbol);
  bool (*symbol_file_is_elf)(const asymbol *symbol);
  uint64_t (*section_address)(const asection *section);
  uint64_t (*section_size)(const asection *section);
  bool (*section_is_code)(const asection *section);
  bool (*section_file_is_elf64)(const asection *section);
  // The Tag_RISCV_arch string (caller frees) and the privileged spec version
  // of a RISC-V ELF file; false when the file has no attribute section.
  bool (*file_riscv_attributes)(const vexa *file, char **arch, unsigned *priv_major,
                                unsigned *priv_minor, unsigned *priv_revision);
  // Optional: the ascending indices of the entries of the record's
  // symbol_table that may belong to the section (every entry that does is
  // listed), for a table sorted by address; null when the client keeps no
  // such list. Lets the mapping-symbol lookups skip other sections' symbols.
  const long *(*section_symbol_indices)(const disasm_info *info, const asection *section, size_t *count);
};

void disasm_set_object_queries(const disasm_object_queries *queries);
const disasm_object_queries *disasm_get_object_queries();

// Receives the library's messages (options, ISA strings); by default they go
// to standard error.  The object-file library installs its own reporter.
typedef void (*disasm_message_handler)(const char *format, ...);
void disasm_set_message_handler(disasm_message_handler handler);
void disasm_report(const char *format, ...) __attribute__((format(printf, 1, 2)));

void init_disasm_info(disasm_info *info, void *stream, disasm_plain_printer plain,
                      disasm_styled_printer styled);
void set_disassembler_printers(disasm_info *info, void *stream, disasm_plain_printer plain,
                               disasm_styled_printer styled);
print_insn_function select_disassembler(uint32_t architecture, bool big_endian, uint64_t machine,
                                        const vexa *file);
void init_disassembler_for_target(disasm_info *info);
void free_disassembler_for_target(disasm_info *info);
void print_disassembler_options_help(FILE *stream);
// Edits the text in place into comma-separated words; null when nothing is left.
char *tidy_option_string(char *text);
int compare_option_words(const char *a, const char *b);
[[noreturn]] void disasm_assert_fail(const char *file, int line);

int read_memory_from_buffer(uint64_t address, vexa_byte *destination, uint32_t length,
                            disasm_info *info);
void report_memory_error(int status, uint64_t address, disasm_info *info);
void print_plain_address(uint64_t address, disasm_info *info);
int no_symbol_at_address(uint64_t address, disasm_info *info);
bool every_symbol_valid(asymbol *symbol, disasm_info *info);
