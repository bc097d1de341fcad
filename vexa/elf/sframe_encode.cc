// The SFrame encoder: functions and rows added one by one, serialised as
// header, descriptors sorted by start address, rows in order of addition.
#include <algorithm>
#include <cstring>
#include <new>

#include "vexa/elf/sframe.h"

namespace {

// Collects functions and their rows in two tables of the encoder context and turns them into one
// contiguous version 2 section held in that same context. A descriptor counts its rows while the
// rows sit in one shared table, so the writer pairs them by walking the descriptors and taking the
// next num_fres rows for each. Call order therefore matters: add a function, then its rows, then
// the next function, and serialise last. Failures come back as -1 or null, with a code stored
// where the serialiser or constructor is given an error pointer.
constexpr size_t table_step = 64;

void set_error(int *error, int code) {
  if (error) *error = code;
}

template <typename T>
void store(uint8_t *at, T value) {
  memcpy(at, &value, sizeof value);
}

// Tables grow by a fixed step of entries at a time.
template <typename T>
bool make_room(std::vector<T> &table) {
  // Reserving ahead keeps the caller's push_back from allocating, so a lack of memory shows up
  // here as false. A table full at 64 entries gets room for at least 128.
  if (table.size() < table.capacity()) return true;
  try {
    table.reserve(table.capacity() + table_step);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// A row is its start address, one info byte and its offsets: a one-byte start with three two-byte
// offsets takes 1 + 1 + 6 = 8 bytes.
size_t row_serialised_size(unsigned fre_type, uint8_t info) {
  return sframe_start_addr_bytes(fre_type) + 1 +
         (size_t)sframe_fre_info_offset_count(info) * sframe_offset_bytes(sframe_fre_info_offset_size(info));
}

// Fields go to fixed byte positions, independent of how the compiler lays out the struct.
// Multi-byte values are stored in host order.
void write_header(uint8_t *at, const sframe_section_header &h) {
  store(at, h.magic);
  at[2] = h.version;
  at[3] = h.flags;
  at[4] = h.abi_arch;
  at[5] = (uint8_t)h.cfa_fixed_fp_offset;
  at[6] = (uint8_t)h.cfa_fixed_ra_offset;
  at[7] = h.auxhdr_len;
  store(at + 8, h.num_fdes);
  store(at + 12, h.sfh_num_fres);
  store(at + 16, h.sfh_fre_len);
  store(at + 20, h.fdeoff);
  store(at + 24, h.freoff);
}

// start_fre_off counts from the first row byte, so it stays right when sorting moves the
// descriptor to another slot.
void write_fde(uint8_t *at, const sframe_function_descriptor &fde) {
  store(at, fde.start_addr);
  store(at + 4, fde.sfde_func_size);
  store(at + 8, fde.start_fre_off);
  store(at + 12, fde.num_fres);
  at[16] = fde.info;
  at[17] = fde.rep_size;
  store(at + 18, fde.padding);
}

// Rows after the header and descriptors; false when they do not add up.
bool sframe_encoder_write_fre(sframe_encoder_context *e, uint8_t *buffer, size_t size) {
  size_t at = sframe_encoder_header_size(e) + e->fdes.size() * sframe_fde_size;
  size_t row_index = 0;
  for (const sframe_function_descriptor &fde : e->fdes) {
    unsigned fre_type = sframe_fde_fre_type(fde.info);
    unsigned start_bytes = sframe_start_addr_bytes(fre_type);
    for (uint32_t j = 0; j < fde.num_fres; ++j, ++row_index) {
      // Descriptors go on counting rows that were dropped when the row table failed to grow, so
      // the walk can run out of rows.
      if (row_index >= e->fres.size()) return false;
      const sframe_frame_row &row = e->fres[row_index];
      // The function's type fixes the width of the start address; the row's own info byte gives
      // the number and width of its offsets.
      size_t length = row_serialised_size(fre_type, row.fre_info);
      if (at + length > size) return false;
      switch (start_bytes) {
        case 1: buffer[at] = (uint8_t)row.fre_start_addr; break;
        case 2: store(buffer + at, (uint16_t)row.fre_start_addr); break;
        default: store(buffer + at, row.fre_start_addr); break;
      }
      buffer[at + start_bytes] = row.fre_info;
      memcpy(buffer + at + start_bytes + 1, row.fre_offsets, length - start_bytes - 1);
      at += length;
    }
  }
  size_t rows_start = sframe_encoder_header_size(e) + e->fdes.size() * sframe_fde_size;
  // Bytes written, rows consumed and the end of the buffer must all match the totals kept while
  // adding, otherwise tables and header disagree.
  return at - rows_start == e->header.sfh_fre_len && row_index == e->header.sfh_num_fres && at == size;
}

bool sframe_encoder_write_sframe(sframe_encoder_context *e, int *error) {
  sframe_section_header &h = e->header;
  size_t header_size = sframe_encoder_header_size(e);
  size_t size = header_size + e->fdes.size() * sframe_fde_size + e->fre_bytes_total;
  try {
    // Zero filling also clears an auxiliary header, which nothing below writes. The bytes of an
    // earlier serialisation are replaced.
    e->sfe_data.assign(size, 0);
  } catch (const std::bad_alloc &) {
    set_error(error, sframe_err_no_memory);
    return false;
  }
  h.fdeoff = 0;
  // Both offsets count from the end of the header: descriptors start at 0, and three descriptors
  // of 20 bytes put the rows at 60.
  h.freoff = (uint32_t)(e->fdes.size() * sframe_fde_size);
  h.sfh_fre_len = e->fre_bytes_total;
  uint8_t *buffer = e->sfe_data.data();
  // Rows are written before the sort because the row table follows the order in which functions
  // were added; sorting first would pair rows with the wrong descriptors.
  if (!e->has_row_table || !sframe_encoder_write_fre(e, buffer, size)) {
    set_error(error, sframe_err_bad_section);
    return false;
  }
  // Start addresses compare as signed values, so -16 comes before 0. Functions with equal starts
  // keep their order of addition.
  std::stable_sort(e->fdes.begin(), e->fdes.end(),
                   [](const sframe_function_descriptor &a, const sframe_function_descriptor &b) {
                     return a.start_addr < b.start_addr;
                   });
  h.flags |= SFRAME_F_FDE_SORTED;
  write_header(buffer, h);
  for (size_t i = 0; i < e->fdes.size(); ++i) write_fde(buffer + header_size + i * sframe_fde_size, e->fdes[i]);
  if (h.abi_arch == SFRAME_ABI_AARCH64_ENDIAN_BIG) {
    if (sframe_flip_header_and_fdes(buffer, size, true) != 0) {
      set_error(error, sframe_err_bad_section);
      return false;
    }
    store(buffer, __builtin_bswap16(h.magic));
    // Bytes 2 to 7 are single-byte fields without a byte order, so the 32-bit fields begin at
    // num_fdes, byte 8.
    for (size_t field = 8; field < sframe_header_size; field += 4) {
      uint32_t value;
      memcpy(&value, buffer + field, 4);
      store(buffer + field, __builtin_bswap32(value));
    }
  }
  return true;
}

}  // namespace

// The caller owns the result and releases it with sframe_encoder_destroy. On success the error
// variable is left untouched.
sframe_encoder_context *sframe_encoder_create(uint8_t version, uint8_t flags, uint8_t abi_arch,
                                              int8_t fixed_fp_offset, int8_t fixed_ra_offset, int *error) {
  if (version != SFRAME_VERSION_2) {
    set_error(error, sframe_err_bad_version);
    return nullptr;
  }
  auto *e = new (std::nothrow) sframe_encoder_context();
  if (e == nullptr) {
    set_error(error, sframe_err_no_memory);
    return nullptr;
  }
  e->header = {.magic = SFRAME_MAGIC,
               .version = version,
               .flags = flags,
               .abi_arch = abi_arch,
               .cfa_fixed_fp_offset = fixed_fp_offset,
               .cfa_fixed_ra_offset = fixed_ra_offset};
  return e;
}

// Clearing the caller's pointer makes a second call harmless. Bytes returned by
// sframe_encoder_serialize go away with the context.
void sframe_encoder_destroy(sframe_encoder_context **context) {
  if (context == nullptr || *context == nullptr) return;
  delete *context;
  *context = nullptr;
}

uint8_t sframe_encoder_version(const sframe_encoder_context *context) { return context->header.version; }
uint8_t sframe_encoder_abi_arch(const sframe_encoder_context *context) {
  return context ? context->header.abi_arch : 0;
}
// Unlike the two accessors around it that accept null, this one needs a valid context.
unsigned sframe_encoder_header_size(const sframe_encoder_context *context) {
  return sframe_header_size + context->header.auxhdr_len;
}
uint32_t sframe_encoder_num_fdes(const sframe_encoder_context *context) {
  return context ? context->header.num_fdes : 0;
}

namespace {

int append_fde(sframe_encoder_context *e, int32_t start, uint32_t size, uint8_t info, uint8_t rep_size) {
  if (!make_room(e->fdes)) {
    // A failed growth discards every function added so far, not just the new one, and resets the
    // count to match.
    e->fdes.clear();
    e->fdes.shrink_to_fit();
    e->header.num_fdes = 0;
    return -1;
  }
  // The running row total becomes the start of this function's rows: if earlier rows take 24
  // bytes, it is 24. Rows added to an earlier function after this point would make it wrong.
  e->fdes.push_back({.start_addr = start,
                     .sfde_func_size = size,
                     .start_fre_off = e->fre_bytes_total,
                     .num_fres = 0,
                     .info = info,
                     .rep_size = rep_size});
  e->header.num_fdes = (uint32_t)e->fdes.size();
  return 0;
}

}  // namespace

int sframe_encoder_add_fde(sframe_encoder_context *e, int32_t start, uint32_t size, uint8_t info,
                           uint8_t rep_size) {
  if (e == nullptr || e->header.version == SFRAME_VERSION_1) return -1;
  return append_fde(e, start, size, info, rep_size);
}

int sframe_encoder_add_fde_plain(sframe_encoder_context *e, int32_t start, uint32_t size, uint8_t info) {
  if (e == nullptr) return -1;
  return append_fde(e, start, size, info, 0);
}

int sframe_encoder_add_fre(sframe_encoder_context *e, uint32_t fde_index, const sframe_frame_row *row) {
  if (e == nullptr || row == nullptr || !sframe_fre_info_valid(row->fre_info) ||
      fde_index >= e->header.num_fdes || fde_index >= e->fdes.size())
    return -1;
  sframe_function_descriptor &fde = e->fdes[fde_index];
  unsigned fre_type = sframe_fde_fre_type(fde.info);
  if (fre_type > SFRAME_FRE_TYPE_ADDR4) return -1;
  // Row starts are relative to the function and lie strictly below its size: size 16 admits 0 to
  // 15. A function of size zero admits a row at 0.
  bool inside = fde.sfde_func_size == 0 ? row->fre_start_addr == 0 : row->fre_start_addr < fde.sfde_func_size;
  if (!inside) return -1;
  if (!make_room(e->fres)) {
    e->fres.clear();
    e->fres.shrink_to_fit();
    // Without a row table, serialising fails instead of emitting descriptors whose rows are gone.
    e->has_row_table = false;
    e->fre_bytes_total = 0;
    return -1;
  }
  e->has_row_table = true;
  sframe_frame_row stored = {.fre_start_addr = row->fre_start_addr, .fre_info = row->fre_info};
  size_t length = row_serialised_size(fre_type, row->fre_info);
  // Subtracting the start address and the info byte from the row length leaves the offset bytes in
  // use; the remaining ones in the stored row stay zero.
  memcpy(stored.fre_offsets, row->fre_offsets, length - sframe_start_addr_bytes(fre_type) - 1);
  e->fres.push_back(stored);
  e->fre_bytes_total += (uint32_t)length;
  e->header.sfh_num_fres = (uint32_t)e->fres.size();
  ++fde.num_fres;
  return 0;
}

// The bytes belong to the context and hold until the next serialisation or its destruction. On
// failure the result is null and the size, if given, is 0.
const uint8_t *sframe_encoder_serialize(sframe_encoder_context *context, size_t *size, int *error) {
  if (size) *size = 0;
  if (context == nullptr || error == nullptr || size == nullptr) {
    set_error(error, sframe_err_bad_argument);
    return nullptr;
  }
  if (!sframe_encoder_write_sframe(context, error)) return nullptr;
  *size = context->sfe_data.size();
  return context->sfe_data.data();
}

// The row type fills the low four bits and the function type bit 4: types 2 and 1 give 0x12.
// Higher bits stay clear.
uint8_t sframe_fde_create_func_info(unsigned fre_type, unsigned fde_type) {
  return (uint8_t)((fre_type & 0xf) | ((fde_type & 1) << 4));
}

// The bounds are strict on the size: 0xff picks one-byte starts, 0x100 already picks two-byte
// ones.
unsigned sframe_fre_type_for_size(uint64_t func_size) {
  if (func_size < 0x100) return SFRAME_FRE_TYPE_ADDR1;
  if (func_size < 0x10000) return SFRAME_FRE_TYPE_ADDR2;
  if (func_size < 0x100000000ull) return SFRAME_FRE_TYPE_ADDR4;
  return SFRAME_FRE_TYPE_ADDR1;
}
