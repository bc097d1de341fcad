// The text form of a decoded SFrame section: its header, then for version 2
// every function with its rows in fixed columns.
#include <cinttypes>

#include "vexa/elf/sframe.h"

namespace {

const char *version_name(uint8_t version) {
  switch (version) {
    case 0: return "NULL";
    case SFRAME_VERSION_1: return "SFRAME_VERSION_1";
    case SFRAME_VERSION_2: return "SFRAME_VERSION_2";
    default: return "UNKNOWN";
  }
}

void print_flags(FILE *out, uint8_t flags) {
  if (flags == 0) {
    fputs("    Flags: NONE\n", out);
    return;
  }
  fputs("    Flags: ", out);
  const char *separator = "";
  if (flags & SFRAME_F_FDE_SORTED) {
    fputs("SFRAME_F_FDE_SORTED", out);
    separator = ", ";
  }
  if (flags & SFRAME_F_FRAME_POINTER) fprintf(out, "%sSFRAME_F_FRAME_POINTER", separator);
  fputc('\n', out);
}

void print_row(FILE *out, sframe_decoder_context *context, const sframe_frame_row &row, uint64_t row_address) {
  int error = 0;
  char cfa[32], fp[32], ra[32];
  uint8_t base = sframe_fre_base_reg(&row, &error);
  snprintf(cfa, sizeof cfa, "%s+%d", base == SFRAME_BASE_REG_FP ? "fp" : "sp",
           sframe_fre_cfa_offset(context, &row, &error));
  int32_t fp_offset = sframe_fre_fp_offset(context, &row, &error);
  if (error != 0) snprintf(fp, sizeof fp, "u");
  else snprintf(fp, sizeof fp, "c%+d", fp_offset);
  bool mangled = sframe_fre_ra_mangled(context, &row, &error);
  const char *mark = mangled ? "[s]" : "   ";
  if (sframe_decoder_fixed_ra_offset(context) != 0) {
    snprintf(ra, sizeof ra, "f%s", mark);
  } else {
    int32_t ra_offset = sframe_fre_ra_offset(context, &row, &error);
    if (error != 0) snprintf(ra, sizeof ra, "u%s", mark);
    else snprintf(ra, sizeof ra, "c%+d%s", ra_offset, mark);
  }
  fprintf(out, "\n    %016" PRIx64 "  %-10s%-10s%-13s", row_address, cfa, fp, ra);
}

void print_function(FILE *out, sframe_decoder_context *context, uint32_t index, uint64_t section_address) {
  uint32_t num_rows = 0, size = 0;
  int32_t start = 0;
  uint8_t info = 0;
  if (sframe_decoder_get_fde_v1(context, index, &num_rows, &size, &start, &info) != 0) return;
  uint64_t pc = section_address + (uint64_t)(int64_t)start;
  fprintf(out, "\n    func idx [%d]: pc = 0x%" PRIx64 ", size = %d bytes", (int)index, pc, (int)size);
  uint8_t abi = sframe_decoder_abi_arch(context);
  if ((abi == SFRAME_ABI_AARCH64_ENDIAN_BIG || abi == SFRAME_ABI_AARCH64_ENDIAN_LITTLE) &&
      sframe_fde_pauth_key_b(info))
    fputs(", pauth = B key", out);
  bool pc_mask = sframe_fde_type_of(info) == SFRAME_FDE_TYPE_PCMASK;
  fprintf(out, "\n    %-7s%-8s %-10s%-10s%-13s", "STARTPC", pc_mask ? "[m]" : "   ", "CFA", "FP", "RA");
  // Rows are read in order from one cursor; the first that cannot be read
  // ends the function, so a hostile row count cannot make a long walk.
  for (uint32_t j = 0; j < num_rows; ++j) {
    sframe_frame_row row;
    if (sframe_decoder_get_fre(context, index, j, &row) != 0) break;
    print_row(out, context, row, pc_mask ? row.fre_start_addr : pc + row.fre_start_addr);
  }
  fputc('\n', out);
}

}  // namespace

void sframe_print_section(FILE *out, sframe_decoder_context *context, uint64_t section_address) {
  fprintf(out, "\n  %s :\n\n", "Header");
  fprintf(out, "    Version: %s\n", version_name(sframe_decoder_version(context)));
  print_flags(out, sframe_decoder_flags(context));
  if (int fp = sframe_decoder_fixed_fp_offset(context)) fprintf(out, "    CFA fixed FP offset: %d\n", fp);
  if (int ra = sframe_decoder_fixed_ra_offset(context)) fprintf(out, "    CFA fixed RA offset: %d\n", ra);
  fprintf(out, "    Num FDEs: %d\n", (int)sframe_decoder_num_fdes(context));
  fprintf(out, "    Num FREs: %d\n", (int)sframe_decoder_num_fres(context));
  if (sframe_decoder_version(context) != SFRAME_VERSION_2) {
    fprintf(out, "\n No further information can be displayed.  %s", "SFrame version not supported\n");
    return;
  }
  fprintf(out, "\n  %s :\n", "Function Index");
  uint32_t count = sframe_decoder_num_fdes(context);
  for (uint32_t i = 0; i < count; ++i) print_function(out, context, i, section_address);
}
