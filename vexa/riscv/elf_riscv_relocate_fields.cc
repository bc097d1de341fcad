// The tight path of section relocation: data fields against local symbols,
// one rule per type, no symbol record and no per-relocation call.
#include <array>
#include <cstring>

#include "vexa/elf/elf_constants.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_relocate.h"
#include "vexa/section.h"

namespace vexa_riscv_link {
namespace {

enum class op_kind { set, add, sub };

// The op of a type, or none: only these fields of whole bytes, never
// pc-relative, are the tight path's.
local_field_op op_of(unsigned type, unsigned bits) {
  auto by_width = [bits](local_field_op op8) {
    switch (bits) {
      case 8: return op8;
      case 16: return local_field_op(unsigned(op8) + 1);
      case 32: return local_field_op(unsigned(op8) + 2);
      case 64: return local_field_op(unsigned(op8) + 3);
      default: return local_field_op::none;
    }
  };
  switch (type) {
    case R_RISCV_32:
    case R_RISCV_64:
    case R_RISCV_SET6:
    case R_RISCV_SET8:
    case R_RISCV_SET16:
    case R_RISCV_SET32:
      return by_width(local_field_op::set8);
    case R_RISCV_ADD8:
    case R_RISCV_ADD16:
    case R_RISCV_ADD32:
    case R_RISCV_ADD64:
      return by_width(local_field_op::add8);
    case R_RISCV_SUB8:
    case R_RISCV_SUB16:
    case R_RISCV_SUB32:
    case R_RISCV_SUB64:
      return by_width(local_field_op::sub8);
    case R_RISCV_SUB6:
      return bits == 8 ? local_field_op::sub6 : local_field_op::none;
    case R_RISCV_SET_ULEB128:
      return local_field_op::uleb128_set;
    case R_RISCV_SUB_ULEB128:
      return local_field_op::uleb128_sub;
    default:
      return local_field_op::none;
  }
}

template <class Word>
Word load(const vexa_byte *at) {
  Word word;
  memcpy(&word, at, sizeof word);
  return word;
}

template <class Word>
void store(vexa_byte *at, uint64_t value) {
  Word word = Word(value);
  memcpy(at, &word, sizeof word);
}

// The field after the relocation, as the slow path computes it: the value
// (S, or the field plus or minus S) plus the addend, under the mask.
template <class Word, op_kind kind>
void apply(vexa_byte *at, uint64_t mask, uint64_t s, uint64_t addend) {
  uint64_t old = load<Word>(at);
  if constexpr (kind == op_kind::add) s = old + s;
  if constexpr (kind == op_kind::sub) s = old - s;
  store<Word>(at, (old & ~mask) | ((s + addend) & mask));
}

}  // namespace

const local_field_rule *local_field_rules(bool elf64, bool static_words) {
  using rules = std::array<local_field_rule, local_field_rule_count>;
  // By class and by whose the address words are.
  static const std::array<rules, 4> tables = [] {
    std::array<rules, 4> out{};
    for (unsigned variant = 0; variant < 4; ++variant) {
      bool class64 = (variant & 1) != 0, link_words = (variant & 2) != 0;
      for (unsigned type = 0; type < local_field_rule_count; ++type) {
        const reloc_howto_type *howto = riscv_howto_for_type(nullptr, type);
        if (howto == nullptr || howto->pc_relative) continue;
        if (!link_words && (type == R_RISCV_64 || (type == R_RISCV_32 && !class64))) continue;
        out[variant][type] = {op_of(type, howto->bitsize), uint8_t(howto->bitsize / 8), howto->dst_mask};
      }
    }
    return out;
  }();
  return tables[(elf64 ? 1 : 0) | (static_words ? 2 : 0)].data();
}

namespace {

// The symbol of `rela` when it is a local the tight path may take; the
// section of the symbol before it is remembered with its output place.
struct local_resolver {
  const local_symbol_view view;
  const asection *last_section = nullptr;
  uint64_t last_place = 0;

  template <bool elf64>
  bool target(const Elf_Internal_Rela &rela, local_target *out) {
    unsigned type = elf64 ? unsigned(vexa_elf64_r_type(rela.r_info)) : unsigned(vexa_elf32_r_type(rela.r_info));
    uint64_t index = elf64 ? vexa_elf64_r_sym(rela.r_info) : vexa_elf32_r_sym(rela.r_info);
    // Index 0 wraps past every local.
    if (type >= local_field_rule_count || index - 1 >= view.count - 1) return false;
    const local_field_rule &rule = view.rules[type];
    if (rule.op == local_field_op::none) return false;
    const Elf_Internal_Sym &sym = view.syms[index];
    bool section_symbol = (sym.st_info & 0xf) == STT_SECTION;
    const asection *sec = view.sections != nullptr ? view.sections[index] : nullptr;
    uint64_t s = sym.st_value;
    if (sec == last_section) {
      s += last_place;
    } else if (sec != nullptr) {
      const asection *o = sec->output_section;
      if ((sec->flags & VEXA_SEC_MERGE) != 0) {
        // A section symbol's addend is mapped into the merged contents.
        if (section_symbol) return false;
      } else if (o != nullptr && vexa_is_abs_section(o) && !vexa_is_abs_section(sec)) {
        return false;  // discarded: the slow path clears the field
      }
      uint64_t place = o != nullptr ? o->vma + sec->output_offset : 0;
      s += place;
      // A merged section is not remembered: its section symbols differ.
      if ((sec->flags & VEXA_SEC_MERGE) == 0) {
        last_section = sec;
        last_place = place;
      }
    }
    *out = {&rule, type, index, s, section_symbol};
    return true;
  }
};

template <bool elf64>
uint64_t relocate_fields(const local_symbol_view &view, vexa_byte *contents, uint64_t size,
                         const Elf_Internal_Rela *relocs, uint64_t from, uint64_t count) {
  local_resolver resolver{view};
  for (uint64_t i = from; i < count; ++i) {
    const Elf_Internal_Rela &rela = relocs[i];
    local_target target;
    if (!resolver.target<elf64>(rela, &target)) return i;
    const local_field_rule &rule = *target.rule;
    if (rela.r_offset > size || rule.bytes > size - rela.r_offset) return i;
    vexa_byte *at = contents + rela.r_offset;
    uint64_t mask = rule.mask, s = target.value, addend = uint64_t(rela.r_addend);
    switch (rule.op) {
      case local_field_op::set8: apply<uint8_t, op_kind::set>(at, mask, s, addend); break;
      case local_field_op::set16: apply<uint16_t, op_kind::set>(at, mask, s, addend); break;
      case local_field_op::set32: apply<uint32_t, op_kind::set>(at, mask, s, addend); break;
      case local_field_op::set64: apply<uint64_t, op_kind::set>(at, mask, s, addend); break;
      case local_field_op::add8: apply<uint8_t, op_kind::add>(at, mask, s, addend); break;
      case local_field_op::add16: apply<uint16_t, op_kind::add>(at, mask, s, addend); break;
      case local_field_op::add32: apply<uint32_t, op_kind::add>(at, mask, s, addend); break;
      case local_field_op::add64: apply<uint64_t, op_kind::add>(at, mask, s, addend); break;
      case local_field_op::sub8: apply<uint8_t, op_kind::sub>(at, mask, s, addend); break;
      case local_field_op::sub16: apply<uint16_t, op_kind::sub>(at, mask, s, addend); break;
      case local_field_op::sub32: apply<uint32_t, op_kind::sub>(at, mask, s, addend); break;
      case local_field_op::sub64: apply<uint64_t, op_kind::sub>(at, mask, s, addend); break;
      case local_field_op::sub6: {
        uint64_t old = *at;
        s = (old & ~mask) | (((old & mask) - s) & mask);
        *at = vexa_byte((old & ~mask) | ((s + addend) & mask));
        break;
      }
      default:
        return i;  // a ULEB128 pair
    }
  }
  return count;
}

}  // namespace

bool local_field_target(const local_symbol_view &view, const Elf_Internal_Rela &rela, local_target *out) {
  local_resolver resolver{view};
  return view.elf64 ? resolver.target<true>(rela, out) : resolver.target<false>(rela, out);
}

uint64_t relocate_local_fields(const local_symbol_view &view, const section_bytes &bytes,
                               const Elf_Internal_Rela *relocs, uint64_t from, uint64_t count) {
  return view.elf64 ? relocate_fields<true>(view, bytes.contents, bytes.size, relocs, from, count)
                    : relocate_fields<false>(view, bytes.contents, bytes.size, relocs, from, count);
}

}  // namespace vexa_riscv_link
