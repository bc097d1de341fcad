// One relocation value into one field: range checks, the immediate layouts
// of the instruction formats, and the merge under the howto's mask.
#include <cstring>

#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_relocate.h"
#include "vexa/section.h"
#include "vexa/riscv/insn_fields.h"

namespace vexa_riscv_link {
namespace {

namespace fields = vexa_riscv_fields;

constexpr bool fits_u(uint64_t hi) { return fits_signed(hi, 32); }
constexpr bool even_and_fits(uint64_t value, int bits) { return (value & 1) == 0 && fits_signed(value, bits); }

// Instruction fields are little-endian whatever the file's byte order; a
// mask that leaves bits of the field alone marks an instruction.
bool is_instruction_field(const reloc_howto_type *howto) {
  if (howto->bitsize <= 8 || howto->dst_mask == 0) return false;
  uint64_t above = howto->bitsize >= 64 ? 0 : ~uint64_t(0) << howto->bitsize;
  return (howto->dst_mask | above) != ~uint64_t(0);
}

struct field_access {
  vexa_byte *at;
  int bits;
  bool big_endian;
  uint64_t get() const { return load_field(at, bits, big_endian); }
  void put(uint64_t value) const { store_field(at, bits, big_endian, value); }
};

// The field of `rela`, or none when its width is not one the back end
// writes or it does not lie inside the section.
bool locate_field(const reloc_howto_type *howto, const Elf_Internal_Rela &rela, const section_bytes &bytes,
                  field_access *out) {
  int bits = howto->bitsize;
  if (bits != 8 && bits != 16 && bits != 32 && bits != 64) return false;
  // Whether the field is an instruction matters only for its byte order
  // and for a byte, which no instruction is.
  bool instruction = (bits == 8 || bytes.big_endian) && is_instruction_field(howto);
  if (bits == 8 && instruction) return false;
  uint64_t width = uint64_t(bits) / 8;
  if (rela.r_offset > bytes.size || width > bytes.size - rela.r_offset) return false;
  *out = {bytes.contents + rela.r_offset, bits, instruction ? false : bytes.big_endian};
  return true;
}

// A SUB_ULEB128 keeps the length the assembler gave its field.
vexa_reloc_status_type write_uleb128_in_place(const Elf_Internal_Rela &rela, uint64_t value,
                                              const section_bytes &bytes) {
  if (rela.r_offset >= bytes.size) return vexa_reloc_status_out_of_range;
  vexa_byte *start = bytes.contents + rela.r_offset;
  uint64_t room = bytes.size - rela.r_offset;
  uint64_t length = 0;
  while (length < room && (start[length] & 0x80) != 0) ++length;
  // A number that runs to the end of the section has no last byte to keep.
  if (length == room) return vexa_reloc_status_out_of_range;
  ++length;
  uint64_t needed = 1;
  for (uint64_t rest = value >> 7; rest != 0; rest >>= 7) ++needed;
  if (needed > length) {
    _vexa_emit_error_message("final size of uleb128 value at offset 0x%lx in %pA from %pB exceeds available space",
                             (unsigned long)rela.r_offset, bytes.section, bytes.input);
    return vexa_reloc_status_dangerous;
  }
  for (uint64_t i = 0; i + 1 < length; ++i) start[i] = 0x80;
  start[length - 1] = 0;
  vexa_byte *last = start + length - 1;
  vexa_byte *end = _vexa_write_uleb128(start, last, value);
  if (end == nullptr) return vexa_reloc_status_dangerous;  // ruled out by the length check
  if (end <= last) end[-1] |= 0x80;
  return vexa_reloc_status_ok;
}

}  // namespace

vexa_reloc_status_type clear_relocation_field(const reloc_howto_type *howto, const Elf_Internal_Rela &rela,
                                              const section_bytes &bytes) {
  field_access field;
  if (!locate_field(howto, rela, bytes, &field)) return vexa_reloc_status_out_of_range;
  uint64_t kept = field.get() & ~howto->dst_mask;
  // A zero pair would end a range list early.
  if (bytes.section != nullptr && bytes.section->name != nullptr && strcmp(bytes.section->name, ".debug_ranges") == 0 &&
      (howto->dst_mask & 1) != 0)
    kept |= 1;
  field.put(kept);
  return vexa_reloc_status_ok;
}

vexa_reloc_status_type perform_relocation(const reloc_howto_type *howto, const Elf_Internal_Rela &rela,
                                          uint64_t value, const section_bytes &bytes) {
  unsigned type = unsigned(bytes.elf64 ? vexa_elf64_r_type(rela.r_info) : vexa_elf32_r_type(rela.r_info));
  if (howto->pc_relative) value -= bytes.address + rela.r_offset;
  if (type != R_RISCV_SUB_ULEB128) value += uint64_t(rela.r_addend);

  switch (type) {
    case R_RISCV_DELETE_BYTES:
      return vexa_reloc_status_ok;
    case R_RISCV_SUB_ULEB128:
      return write_uleb128_in_place(rela, value, bytes);
    default:
      break;
  }

  field_access field;
  uint64_t bits;
  switch (type) {
    case R_RISCV_BRANCH:
      if (!even_and_fits(value, 13)) return vexa_reloc_status_overflow;
      bits = fields::encode_b_imm(value);
      break;
    case R_RISCV_JAL:
      if (!even_and_fits(value, 21)) return vexa_reloc_status_overflow;
      bits = fields::encode_j_imm(value);
      break;
    case R_RISCV_CALL:
    case R_RISCV_CALL_PLT:
      if (!fits_u(high_part(value))) return vexa_reloc_status_overflow;
      bits = fields::encode_u_imm(high_part(value)) | fields::encode_i_imm(value) << 32;
      break;
    case R_RISCV_GOT_HI20:
    case R_RISCV_TLS_GOT_HI20:
    case R_RISCV_TLS_GD_HI20:
    case R_RISCV_PCREL_HI20:
    case R_RISCV_HI20:
    case R_RISCV_TPREL_HI20:
    case R_RISCV_TLSDESC_HI20:
      if (!fits_u(high_part(value))) return vexa_reloc_status_overflow;
      bits = fields::encode_u_imm(high_part(value));
      break;
    case R_RISCV_PCREL_LO12_I:
    case R_RISCV_LO12_I:
    case R_RISCV_TPREL_LO12_I:
    case R_RISCV_TLSDESC_LOAD_LO12:
    case R_RISCV_TLSDESC_ADD_LO12:
    case R_RISCV_GPREL_I:
    case R_RISCV_TPREL_I:
      bits = fields::encode_i_imm(value);
      break;
    case R_RISCV_PCREL_LO12_S:
    case R_RISCV_LO12_S:
    case R_RISCV_TPREL_LO12_S:
    case R_RISCV_GPREL_S:
    case R_RISCV_TPREL_S:
      bits = fields::encode_s_imm(value);
      break;
    case R_RISCV_RVC_BRANCH:
      if (!even_and_fits(value, 9)) return vexa_reloc_status_overflow;
      bits = fields::encode_cb_imm(value);
      break;
    case R_RISCV_RVC_JUMP:
      if (!even_and_fits(value, 12)) return vexa_reloc_status_overflow;
      bits = fields::encode_cj_imm(value);
      break;
    case R_RISCV_RVC_LUI: {
      uint64_t hi = high_part(value);
      if (hi == 0) {
        // C.LUI cannot load 0: the instruction becomes C.LI rd, 0.
        if (!locate_field(howto, rela, bytes, &field)) return vexa_reloc_status_out_of_range;
        field.put((field.get() & ~uint64_t(0x6000)) | 0x4001);
        bits = 0;
        break;
      }
      bits = fields::encode_c_lui_imm(hi);
      if (bits == 0 || !fits_signed(hi, 18)) return vexa_reloc_status_overflow;
      break;
    }
    case R_RISCV_32:
    case R_RISCV_64:
    case R_RISCV_TLS_DTPREL32:
    case R_RISCV_TLS_DTPREL64:
    case R_RISCV_ADD8:
    case R_RISCV_ADD16:
    case R_RISCV_ADD32:
    case R_RISCV_ADD64:
    case R_RISCV_SUB8:
    case R_RISCV_SUB16:
    case R_RISCV_SUB32:
    case R_RISCV_SUB64:
    case R_RISCV_SUB6:
    case R_RISCV_SET6:
    case R_RISCV_SET8:
    case R_RISCV_SET16:
    case R_RISCV_SET32:
    case R_RISCV_32_PCREL:
      bits = value;
      break;
    default:
      return vexa_reloc_status_not_supported;
  }

  if (!locate_field(howto, rela, bytes, &field)) return vexa_reloc_status_out_of_range;
  field.put((field.get() & ~howto->dst_mask) | (bits & howto->dst_mask));
  return vexa_reloc_status_ok;
}

}  // namespace vexa_riscv_link
