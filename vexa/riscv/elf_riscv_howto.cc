// The RISC-V relocation types: one howto per type, the map from the
// library's generic codes, the lookups by code, name and type number, and
// the special functions of the ADD/SUB and ULEB128 types.
#include <strings.h>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/elf/elf_reloc.h"
#include "vexa/riscv/elf_riscv.h"

namespace {

constexpr uint64_t ONES = ~(uint64_t)0;

constexpr reloc_howto_type howto(unsigned type, unsigned size, unsigned bitsize, complain_overflow overflow,
                                 bool pcrel, bool pcrel_offset, bool partial, uint64_t dst_mask,
                                 vexa_reloc_special_fn special, const char *name) {
  reloc_howto_type h{};
  h.type = type;
  h.size = size;
  h.bitsize = bitsize;
  h.rightshift = 0;
  h.bitpos = 0;
  h.complain_on_overflow = overflow;
  h.negate = 0;
  h.pc_relative = pcrel;
  h.partial_inplace = partial;
  h.pcrel_offset = pcrel_offset;
  h.install_addend = 0;
  h.src_mask = 0;
  h.dst_mask = dst_mask;
  h.special_function = special;
  h.name = name;
  return h;
}

// The types that name no relocation.
constexpr reloc_howto_type empty(unsigned type) {
  return howto(type, 1, 0, complain_overflow_dont, false, false, false, 0, nullptr, nullptr);
}

constexpr auto D = complain_overflow_dont;
constexpr auto B = complain_overflow_bitfield;
constexpr auto S = complain_overflow_signed;
constexpr vexa_reloc_special_fn DEF = vexa_elf_howto_default_special;
constexpr vexa_reloc_special_fn ADDSUB = riscv_elf_add_sub_reloc;
constexpr vexa_reloc_special_fn ULEB = riscv_reloc_ignored;

const reloc_howto_type riscv_howto_table[66] = {
    howto(0, 0, 0, D, false, false, false, 0, DEF, "R_RISCV_NONE"),
    howto(1, 4, 32, D, false, false, false, 0xffffffff, DEF, "R_RISCV_32"),
    howto(2, 8, 64, D, false, false, false, ONES, DEF, "R_RISCV_64"),
    howto(3, 4, 32, D, false, false, false, 0xffffffff, DEF, "R_RISCV_RELATIVE"),
    howto(4, 0, 0, B, false, false, false, 0, DEF, "R_RISCV_COPY"),
    howto(5, 8, 64, B, false, false, false, 0, DEF, "R_RISCV_JUMP_SLOT"),
    howto(6, 4, 32, D, false, false, false, 0xffffffff, DEF, "R_RISCV_TLS_DTPMOD32"),
    howto(7, 8, 64, D, false, false, false, ONES, DEF, "R_RISCV_TLS_DTPMOD64"),
    howto(8, 4, 32, D, false, false, true, 0xffffffff, DEF, "R_RISCV_TLS_DTPREL32"),
    howto(9, 8, 64, D, false, false, true, ONES, DEF, "R_RISCV_TLS_DTPREL64"),
    howto(10, 4, 32, D, false, false, false, 0xffffffff, DEF, "R_RISCV_TLS_TPREL32"),
    howto(11, 8, 64, D, false, false, false, ONES, DEF, "R_RISCV_TLS_TPREL64"),
    howto(12, 0, 0, D, false, false, false, ONES, DEF, "R_RISCV_TLSDESC"),
    empty(13),
    empty(14),
    empty(15),
    howto(16, 4, 32, S, true, true, false, 0xfe000f80, DEF, "R_RISCV_BRANCH"),
    howto(17, 4, 32, D, true, true, false, 0xfffff000, DEF, "R_RISCV_JAL"),
    howto(18, 8, 64, D, true, true, false, 0xfff00000fffff000, DEF, "R_RISCV_CALL"),
    howto(19, 8, 64, D, true, true, false, 0xfff00000fffff000, DEF, "R_RISCV_CALL_PLT"),
    howto(20, 4, 32, D, true, false, false, 0xfffff000, DEF, "R_RISCV_GOT_HI20"),
    howto(21, 4, 32, D, true, false, false, 0xfffff000, DEF, "R_RISCV_TLS_GOT_HI20"),
    howto(22, 4, 32, D, true, false, false, 0xfffff000, DEF, "R_RISCV_TLS_GD_HI20"),
    howto(23, 4, 32, D, true, true, false, 0xfffff000, DEF, "R_RISCV_PCREL_HI20"),
    howto(24, 4, 32, D, false, false, false, 0xfff00000, DEF, "R_RISCV_PCREL_LO12_I"),
    howto(25, 4, 32, D, false, false, false, 0xfe000f80, DEF, "R_RISCV_PCREL_LO12_S"),
    howto(26, 4, 32, D, false, false, false, 0xfffff000, DEF, "R_RISCV_HI20"),
    howto(27, 4, 32, D, false, false, false, 0xfff00000, DEF, "R_RISCV_LO12_I"),
    howto(28, 4, 32, D, false, false, false, 0xfe000f80, DEF, "R_RISCV_LO12_S"),
    howto(29, 4, 32, S, false, false, true, 0xfffff000, DEF, "R_RISCV_TPREL_HI20"),
    howto(30, 4, 32, S, false, false, false, 0xfff00000, DEF, "R_RISCV_TPREL_LO12_I"),
    howto(31, 4, 32, S, false, false, false, 0xfe000f80, DEF, "R_RISCV_TPREL_LO12_S"),
    howto(32, 0, 0, D, false, false, false, 0, DEF, "R_RISCV_TPREL_ADD"),
    howto(33, 1, 8, D, false, false, false, 0xff, ADDSUB, "R_RISCV_ADD8"),
    howto(34, 2, 16, D, false, false, false, 0xffff, ADDSUB, "R_RISCV_ADD16"),
    howto(35, 4, 32, D, false, false, false, 0xffffffff, ADDSUB, "R_RISCV_ADD32"),
    howto(36, 8, 64, D, false, false, false, ONES, ADDSUB, "R_RISCV_ADD64"),
    howto(37, 1, 8, D, false, false, false, 0xff, ADDSUB, "R_RISCV_SUB8"),
    howto(38, 2, 16, D, false, false, false, 0xffff, ADDSUB, "R_RISCV_SUB16"),
    howto(39, 4, 32, D, false, false, false, 0xffffffff, ADDSUB, "R_RISCV_SUB32"),
    howto(40, 8, 64, D, false, false, false, ONES, ADDSUB, "R_RISCV_SUB64"),
    empty(41),
    empty(42),
    howto(43, 0, 0, D, false, false, false, 0, DEF, "R_RISCV_ALIGN"),
    howto(44, 2, 16, S, true, true, false, 0x1c7c, DEF, "R_RISCV_RVC_BRANCH"),
    howto(45, 2, 16, D, true, true, false, 0x1ffc, DEF, "R_RISCV_RVC_JUMP"),
    empty(46),
    empty(47),
    empty(48),
    empty(49),
    empty(50),
    howto(51, 0, 0, D, false, false, false, 0, DEF, "R_RISCV_RELAX"),
    howto(52, 1, 8, D, false, false, false, 0x3f, ADDSUB, "R_RISCV_SUB6"),
    howto(53, 1, 8, D, false, false, false, 0x3f, DEF, "R_RISCV_SET6"),
    howto(54, 1, 8, D, false, false, false, 0xff, DEF, "R_RISCV_SET8"),
    howto(55, 2, 16, D, false, false, false, 0xffff, DEF, "R_RISCV_SET16"),
    howto(56, 4, 32, D, false, false, false, 0xffffffff, DEF, "R_RISCV_SET32"),
    howto(57, 4, 32, D, true, false, false, 0xffffffff, DEF, "R_RISCV_32_PCREL"),
    howto(58, 4, 32, D, false, false, false, 0xffffffff, DEF, "R_RISCV_IRELATIVE"),
    empty(59),
    howto(60, 0, 0, D, false, false, false, 0, ULEB, "R_RISCV_SET_ULEB128"),
    howto(61, 0, 0, D, false, false, false, 0, ULEB, "R_RISCV_SUB_ULEB128"),
    howto(62, 4, 32, D, true, false, true, 0xfffff000, DEF, "R_RISCV_TLSDESC_HI20"),
    howto(63, 4, 32, D, false, false, false, 0xfff00000, DEF, "R_RISCV_TLSDESC_LOAD_LO12"),
    howto(64, 4, 32, D, false, false, false, 0xfff00000, DEF, "R_RISCV_TLSDESC_ADD_LO12"),
    howto(65, 0, 0, D, false, false, false, 0xfff00000, DEF, "R_RISCV_TLSDESC_CALL"),
};

const reloc_howto_type riscv_internal_howto_table[6] = {
    // The byte-deletion marker of relaxation: type field 0, no name.
    howto(0, 1, 0, D, false, false, false, 0, nullptr, nullptr),
    howto(67, 2, 16, D, false, false, false, 0x107c, DEF, "R_RISCV_RVC_LUI"),
    howto(68, 4, 32, D, false, false, false, 0xfff00000, DEF, "R_RISCV_GPREL_I"),
    howto(69, 4, 32, D, false, false, false, 0xfe000f80, DEF, "R_RISCV_GPREL_S"),
    howto(70, 4, 32, S, false, false, false, 0xfff00000, DEF, "R_RISCV_TPREL_I"),
    howto(71, 4, 32, S, false, false, false, 0xfe000f80, DEF, "R_RISCV_TPREL_S"),
};

struct code_pair {
  vexa_reloc_code_real_type code;
  unsigned type;
};

const code_pair riscv_reloc_code_map[] = {
    {VEXA_RELOC_NONE, 0},
    {VEXA_RELOC_32, 1},
    {VEXA_RELOC_64, 2},
    {VEXA_RELOC_RISCV_ADD8, 33},
    {VEXA_RELOC_RISCV_ADD16, 34},
    {VEXA_RELOC_RISCV_ADD32, 35},
    {VEXA_RELOC_RISCV_ADD64, 36},
    {VEXA_RELOC_RISCV_SUB8, 37},
    {VEXA_RELOC_RISCV_SUB16, 38},
    {VEXA_RELOC_RISCV_SUB32, 39},
    {VEXA_RELOC_RISCV_SUB64, 40},
    {VEXA_RELOC_CTOR, 2},
    {VEXA_RELOC_12_PCREL, 16},
    {VEXA_RELOC_RISCV_HI20, 26},
    {VEXA_RELOC_RISCV_LO12_I, 27},
    {VEXA_RELOC_RISCV_LO12_S, 28},
    {VEXA_RELOC_RISCV_PCREL_LO12_I, 24},
    {VEXA_RELOC_RISCV_PCREL_LO12_S, 25},
    {VEXA_RELOC_RISCV_CALL, 18},
    {VEXA_RELOC_RISCV_CALL_PLT, 19},
    {VEXA_RELOC_RISCV_PCREL_HI20, 23},
    {VEXA_RELOC_RISCV_JMP, 17},
    {VEXA_RELOC_RISCV_GOT_HI20, 20},
    {VEXA_RELOC_RISCV_TLS_DTPMOD32, 6},
    {VEXA_RELOC_RISCV_TLS_DTPREL32, 8},
    {VEXA_RELOC_RISCV_TLS_DTPMOD64, 7},
    {VEXA_RELOC_RISCV_TLS_DTPREL64, 9},
    {VEXA_RELOC_RISCV_TLS_TPREL32, 10},
    {VEXA_RELOC_RISCV_TLS_TPREL64, 11},
    {VEXA_RELOC_RISCV_TPREL_HI20, 29},
    {VEXA_RELOC_RISCV_TPREL_ADD, 32},
    {VEXA_RELOC_RISCV_TPREL_LO12_S, 31},
    {VEXA_RELOC_RISCV_TPREL_LO12_I, 30},
    {VEXA_RELOC_RISCV_TLS_GOT_HI20, 21},
    {VEXA_RELOC_RISCV_TLS_GD_HI20, 22},
    {VEXA_RELOC_RISCV_TLSDESC_HI20, 62},
    {VEXA_RELOC_RISCV_TLSDESC_LOAD_LO12, 63},
    {VEXA_RELOC_RISCV_TLSDESC_ADD_LO12, 64},
    {VEXA_RELOC_RISCV_TLSDESC_CALL, 65},
    {VEXA_RELOC_RISCV_ALIGN, 43},
    {VEXA_RELOC_RISCV_RVC_BRANCH, 44},
    {VEXA_RELOC_RISCV_RVC_JUMP, 45},
    {VEXA_RELOC_RISCV_RELAX, 51},
    {VEXA_RELOC_RISCV_SUB6, 52},
    {VEXA_RELOC_RISCV_SET6, 53},
    {VEXA_RELOC_RISCV_SET8, 54},
    {VEXA_RELOC_RISCV_SET16, 55},
    {VEXA_RELOC_RISCV_SET32, 56},
    {VEXA_RELOC_RISCV_32_PCREL, 57},
    {VEXA_RELOC_RISCV_SET_ULEB128, 60},
    {VEXA_RELOC_RISCV_SUB_ULEB128, 61},
};
static_assert(sizeof riscv_reloc_code_map / sizeof riscv_reloc_code_map[0] == 51);

uint64_t get_field(vexa *abfd, const vexa_byte *p, unsigned bits) {
  switch (bits) {
    case 8: return *p;
    case 16: return abfd->target->data_get16(p);
    case 32: return abfd->target->data_get32(p);
    case 64: return abfd->target->data_get64(p);
    default: _vexa_internal_abort("elfxx-riscv", __LINE__, __func__);
  }
}

void put_field(vexa *abfd, uint64_t v, vexa_byte *p, unsigned bits) {
  switch (bits) {
    case 8: *p = (vexa_byte)v; return;
    case 16: abfd->target->data_put16(v, p); return;
    case 32: abfd->target->data_put32(v, p); return;
    case 64: abfd->target->data_put64(v, p); return;
    default: _vexa_internal_abort("elfxx-riscv", __LINE__, __func__);
  }
}

}  // namespace

const reloc_howto_type *riscv_howto_for_type(vexa *abfd, unsigned type) {
  if (type < 66) return &riscv_howto_table[type];
  if (type < 72) return &riscv_internal_howto_table[type - 66];
  _vexa_emit_error_message("%pB: unsupported relocation type %#x", abfd, type);
  vexa_set_error(vexa_err_value_invalid);
  return nullptr;
}

const reloc_howto_type *riscv_howto_for_code(vexa *, vexa_reloc_code_real_type code) {
  for (const code_pair &pair : riscv_reloc_code_map)
    if (pair.code == code) return &riscv_howto_table[pair.type];
  vexa_set_error(vexa_err_value_invalid);
  return nullptr;
}

const reloc_howto_type *riscv_howto_for_name(vexa *, const char *name) {
  for (const reloc_howto_type &h : riscv_howto_table)
    if (h.name != nullptr && strcasecmp(h.name, name) == 0) return &h;
  return nullptr;
}

vexa_reloc_status_type riscv_elf_add_sub_reloc(vexa *abfd, arelent *reloc, asymbol *symbol, void *data,
                                               asection *input_section, vexa *output, const char **) {
  const reloc_howto_type *h = reloc->howto;
  if (output != nullptr) {
    if ((symbol->flags & VEXA_SYM_SECTION_SYM) != 0 || (h->partial_inplace && reloc->addend != 0))
      return vexa_reloc_status_continue;
    reloc->address += input_section->output_offset;
    return vexa_reloc_status_ok;
  }
  vexa_size_type octet = reloc->address * vexa_octets_in_target_byte(abfd, input_section);
  if (!reloc_offset_in_range(h, abfd, input_section, octet)) return vexa_reloc_status_out_of_range;
  vexa_byte *field = static_cast<vexa_byte *>(data) + reloc->address;
  uint64_t old = get_field(abfd, field, h->bitsize);
  uint64_t relocation = symbol->value + reloc->addend;
  if (symbol->section != nullptr) {
    relocation += symbol->section->output_offset;
    if (symbol->section->output_section != nullptr) relocation += symbol->section->output_section->vma;
  }
  uint64_t value;
  switch (h->type) {
    case 33: case 34: case 35: case 36:
      value = old + relocation;
      break;
    case 37: case 38: case 39: case 40:
      value = old - relocation;
      break;
    case 52:
      value = (old & ~h->dst_mask) | (((old & h->dst_mask) - relocation) & h->dst_mask);
      break;
    default:
      value = relocation;
      break;
  }
  put_field(abfd, value, field, h->bitsize);
  return vexa_reloc_status_ok;
}

vexa_reloc_status_type riscv_reloc_ignored(vexa *, arelent *reloc, asymbol *, void *, asection *input_section,
                                           vexa *output, const char **) {
  if (output != nullptr) reloc->address += input_section->output_offset;
  return vexa_reloc_status_ok;
}

bool riscv_reloc_to_howto(vexa *abfd, arelent *relent, Elf_Internal_Rela *rela) {
  unsigned type = elf_class_ops_of(abfd)->address_bits == 64 ? (unsigned)vexa_elf64_r_type(rela->r_info)
                                                               : (unsigned)vexa_elf32_r_type(rela->r_info);
  relent->howto = riscv_howto_for_type(abfd, type);
  return relent->howto != nullptr;
}
