// The SFrame decoder: validation, byte-order conversion, descriptor and row
// queries, and the search for the row covering an address.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vexa/elf/sframe.h"

namespace {

// Turns the bytes of a section into a context that owns its header, descriptors and row bytes,
// then answers queries from those copies. Decoding comes first: it brings a foreign section into
// host order in a private copy, checks the header and sizes, and splits the contents. Rows stay
// packed until a query asks for them, since their length varies, so both indexed access and
// address lookup step through a function's rows from a known offset. The row accessors then pick
// offsets out of a decoded row, with the header's fixed offsets taking precedence. The debug
// switch is shared by the whole process, and the row cursor belongs to each context.
bool debug_enabled = false;

void set_error(int *error, int code) {
  if (error) *error = code;
}

// Copying through memcpy lets a field be read at any alignment. Rows are packed, so a 4-byte value
// may begin at an odd address. The value is taken in host order.
template <typename T>
T load(const uint8_t *at) {
  T value;
  memcpy(&value, at, sizeof value);
  return value;
}
template <typename T>
void store(uint8_t *at, T value) {
  memcpy(at, &value, sizeof value);
}
// Swapping is its own inverse, so the same helpers serve both directions of conversion.
void swap16_at(uint8_t *at) { store(at, __builtin_bswap16(load<uint16_t>(at))); }
void swap32_at(uint8_t *at) { store(at, __builtin_bswap32(load<uint32_t>(at))); }

// Header field offsets.
constexpr size_t magic_at = 0, num_fdes_at = 8, fdeoff_at = 20;

// Reads the fields at fixed offsets and checks nothing. The caller must supply at least 28 bytes,
// already in host order.
sframe_section_header read_header(const uint8_t *bytes) {
  sframe_section_header h;
  h.magic = load<uint16_t>(bytes);
  h.version = bytes[2];
  h.flags = bytes[3];
  h.abi_arch = bytes[4];
  // The two fixed offsets are signed: a byte of 0xf8 means -8.
  h.cfa_fixed_fp_offset = (int8_t)bytes[5];
  h.cfa_fixed_ra_offset = (int8_t)bytes[6];
  h.auxhdr_len = bytes[7];
  h.num_fdes = load<uint32_t>(bytes + 8);
  h.sfh_num_fres = load<uint32_t>(bytes + 12);
  h.sfh_fre_len = load<uint32_t>(bytes + 16);
  h.fdeoff = load<uint32_t>(bytes + 20);
  h.freoff = load<uint32_t>(bytes + 24);
  return h;
}

// Expects host order, because a swapped magic fails here. With two known flag bits, any flags
// value above 3 is refused.
bool header_valid(const sframe_section_header &h) {
  return h.magic == SFRAME_MAGIC && (h.version == SFRAME_VERSION_1 || h.version == SFRAME_VERSION_2) &&
         h.flags <= (SFRAME_F_FDE_SORTED | SFRAME_F_FRAME_POINTER) && h.fdeoff <= h.freoff;
}

// Needs 20 readable bytes in host order. The last four are two single bytes, info and repetition
// size, and 16 bits of padding.
sframe_function_descriptor read_fde(const uint8_t *at) {
  return {load<int32_t>(at), load<uint32_t>(at + 4), load<uint32_t>(at + 8), load<uint32_t>(at + 12), at[16],
          at[17], load<uint16_t>(at + 18)};
}

// Offset `index` of a valid row, sign-extended from its stored size.
int32_t row_offset(const sframe_frame_row *row, unsigned index) {
  // The index must be below the row's offset count. Validity caps that count at three, so even
  // 4-byte offsets end within the 12-byte array. With 2-byte offsets, index 1 reads bytes 2 and 3.
  const uint8_t *at = row->fre_offsets;
  switch (sframe_fre_info_offset_size(row->fre_info)) {
    case SFRAME_FRE_OFFSET_1B: return (int8_t)at[index];
    case SFRAME_FRE_OFFSET_2B: return load<int16_t>(at + 2 * index);
    default: return load<int32_t>(at + 4 * index);
  }
}

// Row accessors share the checks on the row: null or invalid gives 2007.
bool row_usable(const sframe_frame_row *row, int *error) {
  if (row == nullptr || !sframe_fre_info_valid(row->fre_info)) {
    set_error(error, sframe_err_bad_row);
    return false;
  }
  return true;
}

}  // namespace

bool sframe_debug_on() { return debug_enabled; }

void sframe_debug_printf(const char *format, ...) {
  if (!debug_enabled) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void *sframe_fail_invalid_argument(const void *, const void *, int *error) {
  set_error(error, sframe_err_bad_argument);
  return nullptr;
}

// Walks each descriptor and the rows it points to, swapping as it goes. A return of -1 can leave
// the buffer partly swapped, so its contents must then be discarded.
int sframe_flip_header_and_fdes(uint8_t *section, size_t size, bool to_foreign) {
  if (section == nullptr || size < sframe_header_size) return -1;
  sframe_section_header h = read_header(section);
  if (!header_valid(h)) return -1;
  size_t header_end = sframe_header_size + (size_t)h.auxhdr_len;
  if (header_end > size) return -1;
  // Rows of hostile descriptors may overlap; the walk stops once it has
  // visited more row bytes than the section can hold, so it stays linear.
  uint64_t fde_bytes = (uint64_t)h.num_fdes * sframe_fde_size;
  // Descriptors and rows share the bytes after the auxiliary header, so this is an upper limit on
  // row bytes. The exact total is checked at the end.
  uint64_t row_room = size - header_end;
  uint64_t rows_visited = 0, row_bytes = 0;
  for (uint32_t i = 0; i < h.num_fdes; ++i) {
    // Computed in 64 bits so that large 32-bit counts and offsets cannot wrap around and pass the
    // bounds check below.
    uint64_t fde_at = header_end + (uint64_t)h.fdeoff + (uint64_t)i * sframe_fde_size;
    if (fde_at + sframe_fde_size > size) return -1;
    uint8_t *fde = section + fde_at;
    uint32_t first_row = 0, num_rows = 0;
    uint8_t info = fde[16];
    // The row offset and count have to be read while they are in host order: before the swap when
    // going to foreign order, after it when coming from there. The info field is a single byte and
    // reads the same either way.
    if (to_foreign) {
      first_row = load<uint32_t>(fde + 8);
      num_rows = load<uint32_t>(fde + 12);
    }
    // Swaps the four 32-bit fields, at 0, 4, 8 and 12. The info and repetition size bytes after
    // them need no conversion.
    for (size_t field = 0; field < 16; field += 4) swap32_at(fde + field);
    if (!to_foreign) {
      first_row = load<uint32_t>(fde + 8);
      num_rows = load<uint32_t>(fde + 12);
    }
    unsigned fre_type = sframe_fde_fre_type(info);
    unsigned start_bytes = sframe_start_addr_bytes(fre_type);
    uint64_t row_at = header_end + (uint64_t)h.freoff + first_row;
    for (uint32_t j = 0; j < num_rows; ++j) {
      // An unknown row type gives no start address width, so the row's length cannot be
      // determined. A function without rows never gets here, whatever its type.
      if (start_bytes == 0) return -1;
      // The start address and the info byte must both fit before either is touched; the offsets
      // are checked once the info byte has told their number and size.
      if (row_at + start_bytes + 1 > size) return -1;
      uint8_t *row = section + row_at;
      if (start_bytes == 2) swap16_at(row);
      else if (start_bytes == 4) swap32_at(row);
      uint8_t row_info = row[start_bytes];
      unsigned offset_bytes = sframe_offset_bytes(sframe_fre_info_offset_size(row_info));
      unsigned count = sframe_fre_info_offset_count(row_info);
      // Four bytes of start address, the info byte and three 4-byte offsets make 17 bytes; the
      // next row begins directly after them.
      uint64_t length = start_bytes + 1 + (uint64_t)count * offset_bytes;
      if (row_at + length > size) return -1;
      uint8_t *offsets = row + start_bytes + 1;
      for (unsigned k = 0; k < count; ++k) {
        if (offset_bytes == 2) swap16_at(offsets + 2 * k);
        else if (offset_bytes == 4) swap32_at(offsets + 4 * k);
      }
      sframe_debug_printf("offset_size =  %u\n", sframe_fre_info_offset_size(row_info));
      row_at += length;
      ++rows_visited;
      row_bytes += length;
      if (row_bytes > row_room || rows_visited > h.sfh_num_fres) return -1;
    }
  }
  // Fewer rows than the header announces is a failure too, as some would have been left
  // unconverted.
  if (rows_visited != h.sfh_num_fres) return -1;
  // Descriptors and rows together must account for each byte after the auxiliary header, so gaps
  // or trailing bytes fail the conversion.
  return fde_bytes + row_bytes == size - header_end ? 0 : -1;
}

sframe_decoder_context *sframe_decode(const void *section, size_t size, int *error) {
  // The environment is consulted on the first call alone; setting the variable later changes
  // nothing.
  static bool debug_checked = false;
  if (!debug_checked) {
    debug_checked = true;
    debug_enabled = getenv("SFRAME_DEBUG") != nullptr;
  }
  if (section == nullptr || size == 0) {
    set_error(error, sframe_err_bad_argument);
    return nullptr;
  }
  if (size < sframe_header_size) {
    set_error(error, sframe_err_bad_section);
    return nullptr;
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(section);
  uint16_t magic = load<uint16_t>(bytes + magic_at);
  sframe_debug_printf("sframe_decode: magic=0x%x version=%u flags=%u\n", magic, bytes[2], bytes[3]);
  // A swapped magic, 0xe2de, marks a section in the other byte order. Anything else is not an
  // SFrame section.
  if (magic != SFRAME_MAGIC && magic != __builtin_bswap16(SFRAME_MAGIC)) {
    set_error(error, sframe_err_bad_section);
    return nullptr;
  }
  auto *context = new (std::nothrow) sframe_decoder_context();
  if (context == nullptr) {
    set_error(error, sframe_err_no_memory);
    return nullptr;
  }
  if (magic != SFRAME_MAGIC) {
    // Conversion works in place, so it needs a writable copy; the caller's bytes stay untouched.
    context->converted.assign(bytes, bytes + size);
    uint8_t *copy = context->converted.data();
    swap16_at(copy + magic_at);
    // Covers the five 32-bit fields at 8 to 24. The header must be in host order before the call
    // below, which reads its counts and offsets from it.
    for (size_t field = num_fdes_at; field <= fdeoff_at + 4; field += 4) swap32_at(copy + field);
    if (sframe_flip_header_and_fdes(copy, size, false) != 0) {
      delete context;
      set_error(error, sframe_err_bad_section);
      return nullptr;
    }
    // From here both byte orders take the same path. The copy lives in the context, so the pointer
    // stays valid while the rest is read.
    bytes = copy;
  }
  context->header = read_header(bytes);
  const sframe_section_header &h = context->header;
  if (!header_valid(h)) {
    delete context;
    set_error(error, sframe_err_no_memory);
    return nullptr;
  }
  uint64_t header_end = sframe_header_size + (uint64_t)h.auxhdr_len;
  uint64_t fde_bytes = (uint64_t)h.num_fdes * sframe_fde_size;
  // The sum is 64-bit and cannot wrap. Checking it before the reserve also keeps a huge descriptor
  // count from causing a huge allocation: 100 descriptors need 2000 bytes to be present.
  if (header_end + fde_bytes + h.sfh_fre_len > size) {
    delete context;
    set_error(error, sframe_err_bad_section);
    return nullptr;
  }
  context->fdes.reserve(h.num_fdes);
  for (uint32_t i = 0; i < h.num_fdes; ++i)
    context->fdes.push_back(read_fde(bytes + header_end + (uint64_t)i * sframe_fde_size));
  sframe_debug_printf("%u total fidx size\n", (unsigned)fde_bytes);
  const uint8_t *rows = bytes + header_end + fde_bytes;
  // Functions refer to their rows by an offset from the start of this array.
  context->fre_bytes.assign(rows, rows + h.sfh_fre_len);
  sframe_debug_printf("%u total fre bytes\n", (unsigned)h.sfh_fre_len);
  return context;
}

void sframe_free_decoder(sframe_decoder_context **context) {
  if (context == nullptr || *context == nullptr) return;
  delete *context;
  *context = nullptr;
}

// This accessor and the next five dereference the context unchecked, so they need a non-null one;
// the two counts after them return 0 for null.
uint8_t sframe_decoder_version(const sframe_decoder_context *context) { return context->header.version; }
uint8_t sframe_decoder_flags(const sframe_decoder_context *context) { return context->header.flags; }
uint8_t sframe_decoder_abi_arch(const sframe_decoder_context *context) { return context->header.abi_arch; }
int8_t sframe_decoder_fixed_fp_offset(const sframe_decoder_context *context) {
  return context->header.cfa_fixed_fp_offset;
}
int8_t sframe_decoder_fixed_ra_offset(const sframe_decoder_context *context) {
  return context->header.cfa_fixed_ra_offset;
}
unsigned sframe_decoder_header_size(const sframe_decoder_context *context) {
  return sframe_header_size + context->header.auxhdr_len;
}
uint32_t sframe_decoder_num_fdes(const sframe_decoder_context *context) {
  return context ? context->header.num_fdes : 0;
}
uint32_t sframe_decoder_num_fres(const sframe_decoder_context *context) {
  return context ? context->header.sfh_num_fres : 0;
}

// The outputs are written after all checks have passed, so a failed call leaves them as they were.
int sframe_decoder_get_fde_v1(const sframe_decoder_context *context, uint32_t index, uint32_t *num_fres,
                              uint32_t *func_size, int32_t *func_start, uint8_t *func_info) {
  if (context == nullptr || num_fres == nullptr || func_size == nullptr || func_start == nullptr ||
      func_info == nullptr || index >= context->fdes.size())
    return -1;
  const sframe_function_descriptor &fde = context->fdes[index];
  *num_fres = fde.num_fres;
  *func_size = fde.sfde_func_size;
  *func_start = fde.start_addr;
  *func_info = fde.info;
  return 0;
}

int sframe_decoder_get_fde(const sframe_decoder_context *context, uint32_t index, uint32_t *num_fres,
                           uint32_t *func_size, int32_t *func_start, uint8_t *func_info, uint8_t *rep_size) {
  // The null check has to precede the version test, which reads the header.
  if (rep_size == nullptr || context == nullptr || context->header.version == SFRAME_VERSION_1) return -1;
  if (sframe_decoder_get_fde_v1(context, index, num_fres, func_size, func_start, func_info) != 0) return -1;
  *rep_size = context->fdes[index].rep_size;
  return 0;
}

int sframe_decode_fre(const uint8_t *bytes, size_t size, sframe_frame_row *row, unsigned fre_type,
                      size_t *row_size) {
  if (bytes == nullptr || row == nullptr || row_size == nullptr || fre_type > SFRAME_FRE_TYPE_ADDR4) return -1;
  unsigned start_bytes = sframe_start_addr_bytes(fre_type);
  // Besides guarding the reads below, this keeps the subtraction in the later size check from
  // wrapping below zero.
  if (size < start_bytes + 1) return -1;
  switch (start_bytes) {
    case 1: row->fre_start_addr = bytes[0]; break;
    case 2: row->fre_start_addr = load<uint16_t>(bytes); break;
    default: row->fre_start_addr = load<uint32_t>(bytes); break;
  }
  uint8_t info = bytes[start_bytes];
  // Limits the offsets to 3 times 4 bytes, which is exactly the room in the row. The start address
  // has already been stored by now, so after a failure the row must not be used.
  if (!sframe_fre_info_valid(info)) return -1;
  size_t offset_bytes =
      (size_t)sframe_fre_info_offset_count(info) * sframe_offset_bytes(sframe_fre_info_offset_size(info));
  if (size - start_bytes - 1 < offset_bytes) return -1;
  row->fre_info = info;
  // Clearing first gives the unused bytes their promised zero value whatever the row held before.
  memset(row->fre_offsets, 0, sizeof row->fre_offsets);
  memcpy(row->fre_offsets, bytes + start_bytes + 1, offset_bytes);
  if (debug_enabled) sframe_debug_printf("offset_size =  %u\n", sframe_fre_info_offset_size(info));
  *row_size = start_bytes + 1 + offset_bytes;
  return 0;
}

// Rows have no index, so reaching one means decoding those before it. The cursor makes an in-order
// walk linear; asking for an earlier row or another function starts again from the function's
// first row. As it updates the cursor, concurrent calls on one context need outside locking.
int sframe_decoder_get_fre(sframe_decoder_context *context, uint32_t fde_index, uint32_t row_index,
                           sframe_frame_row *row) {
  if (context == nullptr || row == nullptr || fde_index >= context->fdes.size()) return -1;
  const sframe_function_descriptor &fde = context->fdes[fde_index];
  if (row_index >= fde.num_fres) return -1;
  unsigned fre_type = sframe_fde_fre_type(fde.info);
  const std::vector<uint8_t> &bytes = context->fre_bytes;
  // Resume from the row handed out last when it lies before this one.
  uint32_t at_row = 0;
  size_t offset = fde.start_fre_off;
  if (context->cursor_fde == fde_index && context->cursor_row <= row_index) {
    at_row = context->cursor_row;
    offset = context->cursor_offset;
  }
  sframe_frame_row decoded;
  // The target row is decoded before the loop ends, so the offset still points at its beginning,
  // which is what the cursor stores. A decoding failure returns with the cursor unchanged.
  for (;;) {
    size_t length = 0;
    if (offset >= bytes.size() ||
        sframe_decode_fre(bytes.data() + offset, bytes.size() - offset, &decoded, fre_type, &length) != 0)
      return -1;
    if (at_row == row_index) break;
    offset += length;
    ++at_row;
  }
  context->cursor_fde = fde_index;
  context->cursor_row = row_index;
  context->cursor_offset = offset;
  // Start addresses are relative to the function: one of size 16 accepts 0 to 15. An empty
  // function accepts just 0.
  bool inside = fde.sfde_func_size == 0 ? decoded.fre_start_addr == 0 : decoded.fre_start_addr < fde.sfde_func_size;
  if (!inside) return -1;
  *row = decoded;
  return 0;
}

uint8_t sframe_fre_base_reg(const sframe_frame_row *row, int *error) {
  if (row == nullptr) {
    set_error(error, sframe_err_bad_row);
    // 255 cannot be confused with a real register code, which is 0 or 1. The error slot is not
    // written on success.
    return 255;
  }
  return (uint8_t)sframe_fre_info_base_reg(row->fre_info);
}

// The CFA offset comes first in a row, so a single stored offset is enough.
int32_t sframe_fre_cfa_offset(const sframe_decoder_context *, const sframe_frame_row *row, int *error) {
  if (!row_usable(row, error)) return -1;
  if (sframe_fre_info_offset_count(row->fre_info) == 0) {
    set_error(error, sframe_err_offset_absent);
    return -1;
  }
  // Clearing the code matters because -1 can also be a genuine offset; the slot tells the two
  // apart.
  set_error(error, 0);
  return row_offset(row, 0);
}

int32_t sframe_fre_fp_offset(const sframe_decoder_context *context, const sframe_frame_row *row, int *error) {
  if (!row_usable(row, error)) return -1;
  // Zero in the header means that there is no fixed offset and the row has to supply it.
  if (context->header.cfa_fixed_fp_offset != 0) {
    set_error(error, 0);
    return context->header.cfa_fixed_fp_offset;
  }
  // Stored offsets run CFA, return address, frame pointer. A fixed return address is not looked up
  // in the row, which moves the frame pointer from index 2 to index 1.
  unsigned index = context->header.cfa_fixed_ra_offset != 0 ? 1 : 2;
  if (sframe_fre_info_offset_count(row->fre_info) > index) {
    set_error(error, 0);
    return row_offset(row, index);
  }
  set_error(error, sframe_err_offset_absent);
  return -1;
}

int32_t sframe_fre_ra_offset(const sframe_decoder_context *context, const sframe_frame_row *row, int *error) {
  if (!row_usable(row, error)) return -1;
  if (context->header.cfa_fixed_ra_offset != 0) {
    set_error(error, 0);
    return context->header.cfa_fixed_ra_offset;
  }
  unsigned count = sframe_fre_info_offset_count(row->fre_info);
  // The return address sits at index 1, so at least two offsets are needed; a valid row has no
  // more than three.
  if (count == 2 || count == 3) {
    set_error(error, 0);
    return row_offset(row, 1);
  }
  set_error(error, sframe_err_offset_absent);
  return -1;
}

bool sframe_fre_ra_mangled(const sframe_decoder_context *, const sframe_frame_row *row, int *error) {
  // True is also the answer for an unusable row, and success does not clear the slot. A caller who
  // needs to tell them apart should set it to 0 beforehand.
  if (!row_usable(row, error)) return true;
  return sframe_fre_info_mangled_ra(row->fre_info);
}

// Finds the function by binary search, then scans its rows. It neither uses nor moves the
// context's cursor.
int sframe_lookup_row(const sframe_decoder_context *context, int32_t address, sframe_frame_row *row) {
  if (context == nullptr || row == nullptr) return -1;
  uint32_t count = context->header.num_fdes;
  if (count == 0 || count >= 0x80000000u || context->fdes.size() != count ||
      (context->header.flags & SFRAME_F_FDE_SORTED) == 0)
    return -1;
  // Looks for the last function starting at or before the address. With starts 0, 100 and 200,
  // address 150 first tries index 1: 100 is below it and 200 above, so index 1 is taken. An
  // address before the first start leaves nothing found.
  int64_t low = 0, high = count, found = -1;
  while (low <= high && found < 0) {
    int64_t middle = low + (high - low) / 2;
    if (middle >= count) return -1;
    int32_t start = context->fdes[middle].start_addr;
    if (start == address) found = middle;
    else if (start > address) high = middle - 1;
    else if (middle == count - 1) found = middle;
    else if (context->fdes[middle + 1].start_addr <= address) low = middle + 1;
    else found = middle;
  }
  if (found < 0) return -1;
  const sframe_function_descriptor &fde = context->fdes[found];
  const std::vector<uint8_t> &bytes = context->fre_bytes;
  if (bytes.empty() || fde.num_fres == 0) return -1;
  unsigned fre_type = sframe_fde_fre_type(fde.info);
  // In a PCMASK function the rows describe one block that repeats, so their start addresses are
  // compared with a position in the block instead of a distance from the function's start.
  bool pc_mask = sframe_fde_type_of(fde.info) == SFRAME_FDE_TYPE_PCMASK;
  size_t offset = fde.start_fre_off;
  sframe_frame_row current, next;
  size_t length = 0;
  if (offset >= bytes.size() ||
      sframe_decode_fre(bytes.data() + offset, bytes.size() - offset, &current, fre_type, &length) != 0)
    return -1;
  // The function's first row begins after the address, so no row is taken to cover it.
  if (!pc_mask && (int64_t)fde.start_addr + current.fre_start_addr > address) return -1;
  // With blocks of 16 bytes, address 35 becomes 3. The zero test avoids a division by zero.
  uint32_t masked = fde.rep_size == 0 ? (uint32_t)address : (uint32_t)address % fde.rep_size;
  for (uint32_t j = 0; j < fde.num_fres; ++j) {
    size_t next_offset = offset + length, next_length = 0;
    bool has_next = j + 1 < fde.num_fres;
    if (has_next && (next_offset >= bytes.size() || sframe_decode_fre(bytes.data() + next_offset,
                                                                      bytes.size() - next_offset, &next,
                                                                      fre_type, &next_length) != 0))
      return -1;
    // A row reaches up to the start of the next one, and the last up to the function's size. For a
    // function at 100 with rows at 0, 4 and 20, the second covers 104 to 119.
    int64_t end = has_next ? next.fre_start_addr : fde.sfde_func_size;
    bool covers = pc_mask ? current.fre_start_addr <= masked && (int64_t)masked <= end - 1
                          : (int64_t)fde.start_addr + current.fre_start_addr <= address &&
                                address <= (int64_t)fde.start_addr + end - 1;
    if (covers) {
      *row = current;
      return 0;
    }
    current = next;
    offset = next_offset;
    length = next_length;
  }
  // The address lies past the function's end or in a range that its rows leave out.
  return -1;
}
