// The text form of a decoded SFrame section: its header, then for version 2
// every function with its rows in fixed columns.
#include <cstdio>

#include "support/text_buffer.h"
#include "vexa/elf/sframe.h"

namespace {

// The listing is built in a buffer and written in blocks of this size: a
// section holds hundreds of thousands of rows of a few fields each.
constexpr size_t flush_size = 1 << 16;

const char *version_name(uint8_t version) {
  switch (version) {
    case 0: return "NULL";
    case SFRAME_VERSION_1: return "SFRAME_VERSION_1";
    case SFRAME_VERSION_2: return "SFRAME_VERSION_2";
    default: return "UNKNOWN";
  }
}

// A literal's characters without scanning for its end.
template <size_t size>
void put_literal(text_buffer *text, const char (&literal)[size]) {
  text_buffer_put(text, literal, size - 1);
}

void flush(FILE *out, text_buffer *text) {
  fwrite(text->text, 1, text->length, out);
  text_buffer_commit(text, text->text);
}

// Spaces after a field that began at `start` up to `width` characters, as
// "%-<width>s" pads. The widths are at most 16: sixteen spaces are copied
// at once and the end set where the field's width stops.
void pad_to(text_buffer *text, size_t start, size_t width) {
  size_t used = text->length - start;
  if (used >= width) return;
  char *at = text_buffer_room(text, 16);
  memcpy(at, "                ", 16);
  text_buffer_commit(text, at + (width - used));
}

// An offset the row holds as "c%+d", or "u" when it holds none.
void put_offset(text_buffer *text, int error, int32_t value) {
  if (error != 0) {
    text_buffer_put_char(text, 'u');
    return;
  }
  text_buffer_put_char(text, 'c');
  if (value >= 0) text_buffer_put_char(text, '+');
  text_buffer_put_decimal(text, value);
}

void put_flags(text_buffer *text, uint8_t flags) {
  if (flags == 0) {
    text_buffer_put(text, "    Flags: NONE\n");
    return;
  }
  text_buffer_put(text, "    Flags: ");
  const char *separator = "";
  if (flags & SFRAME_F_FDE_SORTED) {
    text_buffer_put(text, "SFRAME_F_FDE_SORTED");
    separator = ", ";
  }
  if (flags & SFRAME_F_FRAME_POINTER) {
    text_buffer_put(text, separator);
    text_buffer_put(text, "SFRAME_F_FRAME_POINTER");
  }
  text_buffer_put_char(text, '\n');
}

void put_numbered_line(text_buffer *text, const char *label, int value) {
  text_buffer_put(text, label);
  text_buffer_put_decimal(text, value);
  text_buffer_put_char(text, '\n');
}

void put_row(text_buffer *text, sframe_decoder_context *context, const sframe_frame_row &row,
             uint64_t row_address) {
  int error = 0;
  put_literal(text, "\n    ");
  text_buffer_put_hex_digits(text, row_address, 16);
  put_literal(text, "  ");
  size_t start = text->length;
  uint8_t base = sframe_fre_base_reg(&row, &error);
  text_buffer_put(text, base == SFRAME_BASE_REG_FP ? "fp+" : "sp+", 3);
  text_buffer_put_decimal(text, sframe_fre_cfa_offset(context, &row, &error));
  pad_to(text, start, 10);
  start = text->length;
  int32_t fp_offset = sframe_fre_fp_offset(context, &row, &error);
  put_offset(text, error, fp_offset);
  pad_to(text, start, 10);
  start = text->length;
  bool mangled = sframe_fre_ra_mangled(context, &row, &error);
  const char *mark = mangled ? "[s]" : "   ";
  if (sframe_decoder_fixed_ra_offset(context) != 0) {
    text_buffer_put_char(text, 'f');
  } else {
    int32_t ra_offset = sframe_fre_ra_offset(context, &row, &error);
    put_offset(text, error, ra_offset);
  }
  text_buffer_put(text, mark, 3);
  pad_to(text, start, 13);
}

void put_function(FILE *out, text_buffer *text, sframe_decoder_context *context, uint32_t index,
                  uint64_t section_address) {
  uint32_t num_rows = 0, size = 0;
  int32_t start = 0;
  uint8_t info = 0;
  if (sframe_decoder_get_fde_v1(context, index, &num_rows, &size, &start, &info) != 0) return;
  uint64_t pc = section_address + (uint64_t)(int64_t)start;
  put_literal(text, "\n    func idx [");
  text_buffer_put_decimal(text, (int)index);
  put_literal(text, "]: pc = 0x");
  text_buffer_put_hex(text, pc);
  put_literal(text, ", size = ");
  text_buffer_put_decimal(text, (int)size);
  put_literal(text, " bytes");
  uint8_t abi = sframe_decoder_abi_arch(context);
  if ((abi == SFRAME_ABI_AARCH64_ENDIAN_BIG || abi == SFRAME_ABI_AARCH64_ENDIAN_LITTLE) &&
      sframe_fde_pauth_key_b(info))
    put_literal(text, ", pauth = B key");
  bool pc_mask = sframe_fde_type_of(info) == SFRAME_FDE_TYPE_PCMASK;
  if (pc_mask)
    put_literal(text, "\n    STARTPC[m]      CFA       FP        RA           ");
  else
    put_literal(text, "\n    STARTPC         CFA       FP        RA           ");
  // Rows are read in order from one cursor; the first that cannot be read
  // ends the function, so a hostile row count cannot make a long walk.
  // Reading a row may print a debugging line to standard error: it follows
  // the rows before it.
  bool debugging = sframe_debug_on();
  for (uint32_t j = 0; j < num_rows; ++j) {
    sframe_frame_row row;
    if (debugging) flush(out, text);
    if (sframe_decoder_get_fre(context, index, j, &row) != 0) break;
    put_row(text, context, row, pc_mask ? row.fre_start_addr : pc + row.fre_start_addr);
    if (text->length >= flush_size) flush(out, text);
  }
  text_buffer_put_char(text, '\n');
}

}  // namespace

void sframe_print_section(FILE *out, sframe_decoder_context *context, uint64_t section_address) {
  text_buffer text;
  text_buffer_init(&text, 2 * flush_size);
  text_buffer_put(&text, "\n  Header :\n\n    Version: ");
  text_buffer_put(&text, version_name(sframe_decoder_version(context)));
  text_buffer_put_char(&text, '\n');
  put_flags(&text, sframe_decoder_flags(context));
  if (int fp = sframe_decoder_fixed_fp_offset(context)) put_numbered_line(&text, "    CFA fixed FP offset: ", fp);
  if (int ra = sframe_decoder_fixed_ra_offset(context)) put_numbered_line(&text, "    CFA fixed RA offset: ", ra);
  put_numbered_line(&text, "    Num FDEs: ", (int)sframe_decoder_num_fdes(context));
  put_numbered_line(&text, "    Num FREs: ", (int)sframe_decoder_num_fres(context));
  if (sframe_decoder_version(context) != SFRAME_VERSION_2) {
    text_buffer_put(&text, "\n No further information can be displayed.  SFrame version not supported\n");
  } else {
    text_buffer_put(&text, "\n  Function Index :\n");
    uint32_t count = sframe_decoder_num_fdes(context);
    for (uint32_t i = 0; i < count; ++i) put_function(out, &text, context, i, section_address);
  }
  flush(out, &text);
  text_buffer_free(&text);
}
