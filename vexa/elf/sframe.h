// SFrame sections (".sframe"): for every function, how to find the CFA, the
// return address and the saved frame pointer at each instruction. The
// decoder validates a section (either byte order) and answers queries on its
// functions and rows; the encoder builds a section from functions and rows
// added one by one; sframe_print_section writes a decoded section as text.
//
// Operations report failure by their result (null, -1 or a documented odd
// value) and, where they take one, by a code stored through an error slot;
// a null slot is accepted everywhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

constexpr uint16_t SFRAME_MAGIC = 0xdee2;
constexpr uint8_t SFRAME_VERSION_1 = 1;
constexpr uint8_t SFRAME_VERSION_2 = 2;
constexpr uint8_t SFRAME_F_FDE_SORTED = 0x1;
constexpr uint8_t SFRAME_F_FRAME_POINTER = 0x2;
constexpr uint8_t SFRAME_ABI_AARCH64_ENDIAN_BIG = 1;
constexpr uint8_t SFRAME_ABI_AARCH64_ENDIAN_LITTLE = 2;

constexpr unsigned sframe_header_size = 28;
constexpr unsigned sframe_fde_size = 20;
constexpr unsigned sframe_max_offsets = 3;

enum sframe_error_code : int {
  sframe_err_bad_version = 2000,
  sframe_err_no_memory = 2001,
  sframe_err_bad_argument = 2002,
  sframe_err_bad_section = 2003,
  sframe_err_bad_row = 2007,
  sframe_err_offset_absent = 2011,
};

// Row start address widths, by the function's row type.
enum sframe_fre_start_addr_size : uint8_t {
  SFRAME_FRE_TYPE_ADDR1 = 0,
  SFRAME_FRE_TYPE_ADDR2 = 1,
  SFRAME_FRE_TYPE_ADDR4 = 2,
};
enum sframe_fde_type : uint8_t {
  SFRAME_FDE_TYPE_PCINC = 0,
  SFRAME_FDE_TYPE_PCMASK = 1,
};
enum sframe_fre_offset_size : uint8_t {
  SFRAME_FRE_OFFSET_1B = 0,
  SFRAME_FRE_OFFSET_2B = 1,
  SFRAME_FRE_OFFSET_4B = 2,
};
constexpr uint8_t SFRAME_BASE_REG_FP = 0;
constexpr uint8_t SFRAME_BASE_REG_SP = 1;

// The 28-byte header as the host reads it.
struct sframe_section_header {
  uint16_t magic;
  uint8_t version;
  uint8_t flags;
  uint8_t abi_arch;
  int8_t cfa_fixed_fp_offset;
  int8_t cfa_fixed_ra_offset;
  uint8_t auxhdr_len;
  uint32_t num_fdes;
  uint32_t sfh_num_fres;
  uint32_t sfh_fre_len;
  uint32_t fdeoff;
  uint32_t freoff;
};

struct sframe_function_descriptor {
  int32_t start_addr;
  uint32_t sfde_func_size;
  uint32_t start_fre_off;
  uint32_t num_fres;
  uint8_t info;
  uint8_t rep_size;
  uint16_t padding;
};

// One frame row: the offsets stay in the row's own offset size (host
// order), unused bytes zero.
struct sframe_frame_row {
  uint32_t fre_start_addr;
  uint8_t fre_offsets[12];
  uint8_t fre_info;
};

// Function-info and row-info fields.
inline unsigned sframe_fde_fre_type(uint8_t info) { return info & 0xf; }
inline unsigned sframe_fde_type_of(uint8_t info) { return (info >> 4) & 1; }
inline bool sframe_fde_pauth_key_b(uint8_t info) { return (info >> 5) & 1; }
inline unsigned sframe_fre_info_base_reg(uint8_t info) { return info & 1; }
inline unsigned sframe_fre_info_offset_count(uint8_t info) { return (info >> 1) & 0xf; }
inline unsigned sframe_fre_info_offset_size(uint8_t info) { return (info >> 5) & 3; }
inline bool sframe_fre_info_mangled_ra(uint8_t info) { return (info >> 7) & 1; }
inline uint8_t sframe_fre_create_info(unsigned base_reg, unsigned offset_count, unsigned offset_size,
                                      bool mangled_ra) {
  return (uint8_t)((base_reg & 1) | ((offset_count & 0xf) << 1) | ((offset_size & 3) << 5) |
                   (mangled_ra ? 0x80 : 0));
}
// Bytes of an offset of that size code (0 for the invalid code 3).
inline unsigned sframe_offset_bytes(unsigned offset_size) { return offset_size < 3 ? 1u << offset_size : 0; }
// Bytes of a start address of that row type (0 for a type above 2).
inline unsigned sframe_start_addr_bytes(unsigned fre_type) { return fre_type < 3 ? 1u << fre_type : 0; }
// A row is valid with a known offset size and at most three offsets.
inline bool sframe_fre_info_valid(uint8_t info) {
  return sframe_fre_info_offset_size(info) != 3 && sframe_fre_info_offset_count(info) <= sframe_max_offsets;
}

// ---- decoder ----

struct sframe_decoder_context {
  sframe_section_header header;
  std::vector<sframe_function_descriptor> fdes;
  std::vector<uint8_t> fre_bytes;
  // The host-order copy of a section stored in the other byte order.
  std::vector<uint8_t> converted;
  // Where the last row handed out by sframe_decoder_get_fre began, so that
  // a walk over a function's rows in order decodes each row once.
  uint32_t cursor_fde = UINT32_MAX;
  uint32_t cursor_row = 0;
  size_t cursor_offset = 0;
};

// A new context for the section (copied; the bytes may go afterwards), or
// null with the error code. The caller frees it with sframe_free_decoder.
sframe_decoder_context *sframe_decode(const void *section, size_t size, int *error);
void sframe_free_decoder(sframe_decoder_context **context);

uint8_t sframe_decoder_version(const sframe_decoder_context *context);
uint8_t sframe_decoder_flags(const sframe_decoder_context *context);
uint8_t sframe_decoder_abi_arch(const sframe_decoder_context *context);
int8_t sframe_decoder_fixed_fp_offset(const sframe_decoder_context *context);
int8_t sframe_decoder_fixed_ra_offset(const sframe_decoder_context *context);
unsigned sframe_decoder_header_size(const sframe_decoder_context *context);
uint32_t sframe_decoder_num_fdes(const sframe_decoder_context *context);
uint32_t sframe_decoder_num_fres(const sframe_decoder_context *context);
// 0, or -1 for a null argument or an index out of range.
int sframe_decoder_get_fde_v1(const sframe_decoder_context *context, uint32_t index, uint32_t *num_fres,
                              uint32_t *func_size, int32_t *func_start, uint8_t *func_info);
// As above with the repetition block size; -1 for a version-1 section too.
int sframe_decoder_get_fde(const sframe_decoder_context *context, uint32_t index, uint32_t *num_fres,
                           uint32_t *func_size, int32_t *func_start, uint8_t *func_info, uint8_t *rep_size);
// Row `row_index` of function `fde_index`; 0, or -1 when it cannot be read
// or does not start inside the function.
int sframe_decoder_get_fre(sframe_decoder_context *context, uint32_t fde_index, uint32_t row_index,
                           sframe_frame_row *row);
// Decodes one row from `size` bytes; 0 with the row and its size, or -1.
int sframe_decode_fre(const uint8_t *bytes, size_t size, sframe_frame_row *row, unsigned fre_type,
                      size_t *row_size);

uint8_t sframe_fre_base_reg(const sframe_frame_row *row, int *error);
int32_t sframe_fre_cfa_offset(const sframe_decoder_context *context, const sframe_frame_row *row, int *error);
int32_t sframe_fre_fp_offset(const sframe_decoder_context *context, const sframe_frame_row *row, int *error);
int32_t sframe_fre_ra_offset(const sframe_decoder_context *context, const sframe_frame_row *row, int *error);
bool sframe_fre_ra_mangled(const sframe_decoder_context *context, const sframe_frame_row *row, int *error);

// The row covering `address` (in the terms of the start addresses) in a
// section whose functions are sorted; 0, or -1.
int sframe_lookup_row(const sframe_decoder_context *context, int32_t address, sframe_frame_row *row);

// Converts the descriptors and rows of `size` bytes in place, the header
// already in host order; towards the foreign order when `to_foreign`.
// 0 when every descriptor and row was converted and they fill the section.
int sframe_flip_header_and_fdes(uint8_t *section, size_t size, bool to_foreign);

void sframe_debug_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Whether SFRAME_DEBUG asked for those prints (known once a section was decoded).
bool sframe_debug_on();
// Stores sframe_err_bad_argument and returns null.
void *sframe_fail_invalid_argument(const void *, const void *, int *error);

// ---- encoder ----

struct sframe_encoder_context {
  sframe_section_header header;
  std::vector<sframe_function_descriptor> fdes;
  std::vector<sframe_frame_row> fres;
  bool has_row_table = false;
  uint32_t fre_bytes_total = 0;
  std::vector<uint8_t> sfe_data;
};

// Null with sframe_err_bad_version for any version but 2.
sframe_encoder_context *sframe_encoder_create(uint8_t version, uint8_t flags, uint8_t abi_arch,
                                              int8_t fixed_fp_offset, int8_t fixed_ra_offset, int *error);
void sframe_encoder_destroy(sframe_encoder_context **context);
uint8_t sframe_encoder_version(const sframe_encoder_context *context);
uint8_t sframe_encoder_abi_arch(const sframe_encoder_context *context);
unsigned sframe_encoder_header_size(const sframe_encoder_context *context);
uint32_t sframe_encoder_num_fdes(const sframe_encoder_context *context);
int sframe_encoder_add_fde_plain(sframe_encoder_context *context, int32_t start, uint32_t size, uint8_t info);
int sframe_encoder_add_fde(sframe_encoder_context *context, int32_t start, uint32_t size, uint8_t info,
                           uint8_t rep_size);
int sframe_encoder_add_fre(sframe_encoder_context *context, uint32_t fde_index, const sframe_frame_row *row);
// The section in the target's byte order, owned by the context until it is
// destroyed; null (size 0) on failure.
const uint8_t *sframe_encoder_serialize(sframe_encoder_context *context, size_t *size, int *error);
uint8_t sframe_fde_create_func_info(unsigned fre_type, unsigned fde_type);
unsigned sframe_fre_type_for_size(uint64_t func_size);

// ---- dump ----

// Writes the header and, for version 2, every function with its rows.
void sframe_print_section(FILE *out, sframe_decoder_context *context, uint64_t section_address);
