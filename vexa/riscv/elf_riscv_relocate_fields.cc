// The tight path of section relocation: data fields against local symbols,
// one rule per type, no symbol record and no per-relocation call.
#include <array>
#include <cstring>

#include "vexa/elf/elf_constants.h"
#include "vexa/elf/elf_link.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_relocate.h"
#include "vexa/riscv/insn_fields.h"
#include "vexa/section.h"

namespace vexa_riscv_link {
namespace {

// The op of a type, or none: whole data fields of 8, 16, 32 and 64 bits,
// the six-bit fields, the jumps and branches, and the markers.
local_field_op op_of(unsigned type, unsigned bits, uint64_t mask) {
  bool whole = bits == 64 ? mask == ~uint64_t(0) : mask == (uint64_t(1) << bits) - 1;
  auto by_width = [bits, whole](local_field_op op8) {
    if (!whole) return local_field_op::none;
    switch (bits) {
      case 8: return op8;
      case 16: return local_field_op(unsigned(op8) + 1);
      case 32: return local_field_op(unsigned(op8) + 2);
      case 64: return local_field_op(unsigned(op8) + 3);
      default: return local_field_op::none;
    }
  };
  bool six_bits = bits == 8 && mask == 0x3f;
  switch (type) {
    case R_RISCV_32:
    case R_RISCV_64:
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
    case R_RISCV_SET6:
      return six_bits ? local_field_op::set6 : local_field_op::none;
    case R_RISCV_SUB6:
      return six_bits ? local_field_op::sub6 : local_field_op::none;
    case R_RISCV_BRANCH:
      return bits == 32 ? local_field_op::branch : local_field_op::none;
    case R_RISCV_JAL:
      return bits == 32 ? local_field_op::jal : local_field_op::none;
    case R_RISCV_RVC_BRANCH:
      return bits == 16 ? local_field_op::rvc_branch : local_field_op::none;
    case R_RISCV_RVC_JUMP:
      return bits == 16 ? local_field_op::rvc_jump : local_field_op::none;
    case R_RISCV_CALL:
    case R_RISCV_CALL_PLT:
      return bits == 64 ? local_field_op::call : local_field_op::none;
    case R_RISCV_PCREL_HI20:
      return bits == 32 ? local_field_op::pcrel_hi : local_field_op::none;
    case R_RISCV_PCREL_LO12_I:
      return bits == 32 ? local_field_op::pcrel_lo_i : local_field_op::none;
    case R_RISCV_PCREL_LO12_S:
      return bits == 32 ? local_field_op::pcrel_lo_s : local_field_op::none;
    case R_RISCV_NONE:
    case R_RISCV_RELAX:
      return local_field_op::skip;
    case R_RISCV_SET_ULEB128:
      return local_field_op::uleb128_set;
    case R_RISCV_SUB_ULEB128:
      return local_field_op::uleb128_sub;
    default:
      return local_field_op::none;
  }
}

unsigned field_bytes(local_field_op op) {
  switch (op) {
    case local_field_op::set16: case local_field_op::add16: case local_field_op::sub16: return 2;
    case local_field_op::rvc_branch: case local_field_op::rvc_jump: return 2;
    case local_field_op::set32: case local_field_op::add32: case local_field_op::sub32: return 4;
    case local_field_op::branch: case local_field_op::jal: return 4;
    case local_field_op::set64: case local_field_op::add64: case local_field_op::sub64: return 8;
    case local_field_op::call: return 8;
    case local_field_op::pcrel_hi: case local_field_op::pcrel_lo_i: case local_field_op::pcrel_lo_s: return 4;
    case local_field_op::uleb128_set: case local_field_op::uleb128_sub: case local_field_op::skip: return 0;
    default: return 1;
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
// (S, or the field plus or minus S) plus the addend, the field's width of it.
template <class Word>
void set(vexa_byte *at, uint64_t s, uint64_t addend) {
  store<Word>(at, s + addend);
}
template <class Word>
void add(vexa_byte *at, uint64_t s, uint64_t addend) {
  store<Word>(at, load<Word>(at) + s + addend);
}
template <class Word>
void sub(vexa_byte *at, uint64_t s, uint64_t addend) {
  store<Word>(at, load<Word>(at) - s + addend);
}

// A pc-relative immediate of `bits` bits that must be even, put in the
// instruction under the howto's mask; false (nothing written) when out of
// reach, for the slow path to report.
template <class Word, int bits, uint64_t (*encode)(uint64_t)>
bool put_jump(vexa_byte *at, uint64_t value, uint64_t mask) {
  if ((value & 1) != 0 || !fits_signed(value, bits)) return false;
  Word insn = load<Word>(at);
  store<Word>(at, (insn & ~mask) | (encode(value) & mask));
  return true;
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
        if (howto == nullptr) continue;
        if (!link_words && (type == R_RISCV_64 || (type == R_RISCV_32 && !class64))) continue;
        local_field_op op = op_of(type, howto->bitsize, howto->dst_mask);
        out[variant][type] = {op, uint8_t(field_bytes(op)), howto->dst_mask};
      }
    }
    return out;
  }();
  return tables[(elf64 ? 1 : 0) | (static_words ? 2 : 0)].data();
}

namespace {

// The symbol of `rela` when it is a local the tight path may take (a type
// with no rule is the caller's to leave); the section of the symbol before
// it is remembered with its output place.
struct local_resolver {
  const local_symbol_view &view;
  const asection *last_section = nullptr;
  uint64_t last_place = 0;

  // S of global `g` of the input as the slow path resolves it for a jump:
  // a definition in a kept section, no indirect function, no PLT entry.
  bool global_value(uint64_t g, uint64_t *s_out) const {
    if (!view.direct_jumps || g >= view.global_count) return false;
    const elf_link_hash_entry *h = elf_follow_links(view.globals[g]);
    if (h == nullptr || h->type == STT_GNU_IFUNC || h->plt.offset != uint64_t(-1) ||
        (h->base.kind != vexa_linksym_defined && h->base.kind != vexa_linksym_defined_weak))
      return false;
    const asection *sec = h->base.u.def.section;
    if (sec == nullptr || sec->output_section == nullptr) return false;
    if ((sec->flags & VEXA_SEC_MERGE) == 0 && vexa_is_abs_section(sec->output_section) && !vexa_is_abs_section(sec))
      return false;  // discarded
    *s_out = h->base.u.def.value + sec->output_section->vma + sec->output_offset;
    return true;
  }

  template <bool elf64>
  bool target(const Elf_Internal_Rela &rela, const local_field_rule **rule_out, uint64_t *s_out) {
    unsigned type = elf64 ? unsigned(vexa_elf64_r_type(rela.r_info)) : unsigned(vexa_elf32_r_type(rela.r_info));
    uint64_t index = elf64 ? vexa_elf64_r_sym(rela.r_info) : vexa_elf32_r_sym(rela.r_info);
    if (type >= local_field_rule_count) return false;
    const local_field_rule *rule = &view.rules[type];
    if (!value(index, rule->op, s_out)) return false;
    *rule_out = rule;
    return true;
  }

  // S of symbol `index` for a relocation of `op`.
  bool value(uint64_t index, local_field_op op, uint64_t *s_out) {
    // Index 0 wraps past every local; a marker's symbol is none.
    if (index - 1 >= view.count - 1) {
      if (index == 0) {
        if (op != local_field_op::skip) return false;
        *s_out = 0;
        return true;
      }
      return op >= local_field_op::branch && op <= local_field_op::pcrel_hi &&
             global_value(index - view.count, s_out);
    }
    const Elf_Internal_Sym &sym = view.syms[index];
    const asection *sec = view.sections[index];
    uint64_t s = sym.st_value;
    if (sec == last_section) {
      s += last_place;
    } else if (sec != nullptr) {
      const asection *o = sec->output_section;
      if ((sec->flags & VEXA_SEC_MERGE) != 0) {
        // A section symbol's addend is mapped into the merged contents.
        if ((sym.st_info & 0xf) == STT_SECTION) return false;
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
    *s_out = s;
    return true;
  }
};

// The ADD of a field whose SUB follows at the same offset, as line
// programs and jump tables have them: `value` (S + A of the ADD) less S
// and plus A of the SUB, when the SUB takes the tight path too.
template <bool elf64>
bool take_sub(local_resolver &resolver, const Elf_Internal_Rela *next, const Elf_Internal_Rela *end,
              uint64_t offset, local_field_op sub, uint64_t *value) {
  const local_field_rule *rule;
  uint64_t s;
  if (next == end || next->r_offset != offset || !resolver.target<elf64>(*next, &rule, &s) || rule->op != sub)
    return false;
  *value = *value - s + uint64_t(next->r_addend);
  return true;
}

// Where the symbols of an ADD/SUB pair were found: a section the resolver
// remembered (kept, not merged) and its output place.
struct pair_places {
  const asection *add_section, *sub_section;
  uint64_t add_place, sub_place;
};

// The ADD/SUB pairs of one width that follow a pair just taken, as line
// programs and jump tables are made of: each symbol a local of the section
// its kind had in that pair, so S is its value plus the place known.
// Returns the first record that is not such a pair, or whose field is not
// inside the section, for the loop to take.
template <bool elf64, class Word>
const Elf_Internal_Rela *add_sub_pairs(const local_symbol_view &view, const pair_places &places,
                                       const Elf_Internal_Rela *at, const Elf_Internal_Rela *end,
                                       vexa_byte *contents, uint64_t size, unsigned add_type,
                                       local_field_op sub) {
  const unsigned sub_type = add_type + (R_RISCV_SUB8 - R_RISCV_ADD8);
  if (view.rules[sub_type].op != sub) return at;
  // Copied, so that no write of a field makes them be read again.
  const uint64_t last_local = view.count - 1;
  const Elf_Internal_Sym *const syms = view.syms;
  asection *const *const sections = view.sections;
  const asection *const add_section = places.add_section, *const sub_section = places.sub_section;
  const uint64_t place_difference = places.add_place - places.sub_place;
  // Below this offset the field is inside the section.
  const uint64_t word_end = size >= sizeof(Word) ? size - sizeof(Word) + 1 : 0;
  for (const Elf_Internal_Rela *const last = end - 1; at < last; at += 2) {
    const Elf_Internal_Rela &adding = at[0], &sub_rela = at[1];
    uint64_t offset = adding.r_offset;
    uint64_t add_index = elf64 ? vexa_elf64_r_sym(adding.r_info) : vexa_elf32_r_sym(adding.r_info);
    uint64_t sub_index = elf64 ? vexa_elf64_r_sym(sub_rela.r_info) : vexa_elf32_r_sym(sub_rela.r_info);
    uint64_t add_r_type = elf64 ? vexa_elf64_r_type(adding.r_info) : vexa_elf32_r_type(adding.r_info);
    uint64_t sub_r_type = elf64 ? vexa_elf64_r_type(sub_rela.r_info) : vexa_elf32_r_type(sub_rela.r_info);
    if (add_r_type != add_type || sub_r_type != sub_type || sub_rela.r_offset != offset || offset >= word_end ||
        add_index - 1 >= last_local || sub_index - 1 >= last_local ||
        sections[add_index] != add_section || sections[sub_index] != sub_section)
      break;
    uint64_t value = syms[add_index].st_value - syms[sub_index].st_value + place_difference +
                     uint64_t(adding.r_addend) + uint64_t(sub_rela.r_addend);
    add<Word>(contents + offset, value, 0);
  }
  return at;
}

template <bool elf64>
uint64_t relocate_fields(const local_symbol_view &view, vexa_byte *contents, uint64_t size, uint64_t address,
                         const Elf_Internal_Rela *relocs, uint64_t from, uint64_t count) {
  namespace fields = vexa_riscv_fields;
  // A copy of the view the loop's writes cannot touch.
  const local_symbol_view local_view = view;
  local_resolver resolver{local_view};
  const local_field_rule *const rules = view.rules;
  const Elf_Internal_Rela *const end = relocs + count;
  // Below this offset every field of up to eight bytes is inside the section.
  const uint64_t roomy_end = size >= 8 ? size - 7 : 0;
  const Elf_Internal_Rela *at_rela = relocs + from;
  auto stop = [&] { return uint64_t(at_rela - relocs); };
  for (; at_rela != end; ++at_rela) {
    const Elf_Internal_Rela &rela = *at_rela;
    // A type this loop leaves (no rule, a ULEB128 pair, a %pcrel_hi or
    // %pcrel_lo) ends it before its symbol is looked up.
    const uint64_t info = rela.r_info;
    unsigned type = unsigned(elf64 ? vexa_elf64_r_type(info) : vexa_elf32_r_type(info));
    if (type >= local_field_rule_count) break;
    const local_field_rule *const rule = &rules[type];
    const local_field_op op = rule->op;
    if ((op < local_field_op::set8 || op > local_field_op::call) && op != local_field_op::skip) break;
    uint64_t s;
    if (!resolver.value(elf64 ? vexa_elf64_r_sym(info) : vexa_elf32_r_sym(info), op, &s)) break;
    // A marker has no field; one past the section is the slow path's, which
    // writes nothing either.
    uint64_t offset = rela.r_offset;
    if (offset >= roomy_end && (offset > size || rule->bytes > size - offset)) break;
    vexa_byte *at = contents + offset;
    uint64_t addend = uint64_t(rela.r_addend);
    auto pc_relative = [&] { return s + addend - (address + offset); };
    // An ADD with its SUB: the pair's value into the field at once, and the
    // run of pairs like it after it.
    auto add_pair = [&]<class Word>(Word *, local_field_op sub) {
      uint64_t value = s + addend;
      pair_places places{resolver.last_section, nullptr, resolver.last_place, 0};
      bool paired = take_sub<elf64>(resolver, at_rela + 1, end, offset, sub, &value);
      add<Word>(at, value, 0);
      if (!paired) return;
      places.sub_section = resolver.last_section;
      places.sub_place = resolver.last_place;
      unsigned add_type = unsigned(elf64 ? vexa_elf64_r_type(rela.r_info) : vexa_elf32_r_type(rela.r_info));
      at_rela = add_sub_pairs<elf64, Word>(view, places, at_rela + 2, end, contents, size, add_type, sub) - 1;
    };
    switch (op) {
      case local_field_op::add16: add_pair((uint16_t *)nullptr, local_field_op::sub16); break;
      case local_field_op::sub16: sub<uint16_t>(at, s, addend); break;
      case local_field_op::add32: add_pair((uint32_t *)nullptr, local_field_op::sub32); break;
      case local_field_op::sub32: sub<uint32_t>(at, s, addend); break;
      case local_field_op::add64: add_pair((uint64_t *)nullptr, local_field_op::sub64); break;
      case local_field_op::sub64: sub<uint64_t>(at, s, addend); break;
      case local_field_op::add8: add_pair((uint8_t *)nullptr, local_field_op::sub8); break;
      case local_field_op::sub8: sub<uint8_t>(at, s, addend); break;
      case local_field_op::set8: set<uint8_t>(at, s, addend); break;
      case local_field_op::set16: set<uint16_t>(at, s, addend); break;
      case local_field_op::set32: set<uint32_t>(at, s, addend); break;
      case local_field_op::set64: set<uint64_t>(at, s, addend); break;
      case local_field_op::set6: {
        // With its SUB6, as call frame advances have them: the low six bits
        // of the difference are those of the two steps.
        uint64_t value = s + addend;
        if (take_sub<elf64>(resolver, at_rela + 1, end, offset, local_field_op::sub6, &value)) ++at_rela;
        *at = vexa_byte((*at & ~0x3fu) | (value & 0x3f));
        break;
      }
      case local_field_op::sub6:
        *at = vexa_byte((*at & ~0x3fu) | ((*at - s + addend) & 0x3f));
        break;
      case local_field_op::branch:
        if (!put_jump<uint32_t, 13, fields::encode_b_imm>(at, pc_relative(), rule->mask)) return stop();
        break;
      case local_field_op::jal:
        if (!put_jump<uint32_t, 21, fields::encode_j_imm>(at, pc_relative(), rule->mask)) return stop();
        break;
      case local_field_op::rvc_branch:
        if (!put_jump<uint16_t, 9, fields::encode_cb_imm>(at, pc_relative(), rule->mask)) return stop();
        break;
      case local_field_op::rvc_jump:
        if (!put_jump<uint16_t, 12, fields::encode_cj_imm>(at, pc_relative(), rule->mask)) return stop();
        break;
      case local_field_op::call: {
        uint64_t value = pc_relative(), hi = high_part(value);
        if (!fits_signed(hi, 32)) return stop();
        uint64_t pair = load<uint64_t>(at);
        uint64_t bits = fields::encode_u_imm(hi) | fields::encode_i_imm(value) << 32;
        store<uint64_t>(at, (pair & ~rule->mask) | (bits & rule->mask));
        break;
      }
      case local_field_op::skip:
        break;
      default:
        return stop();  // no rule, a ULEB128 pair or a %pcrel_hi/%pcrel_lo
    }
  }
  return stop();
}

}  // namespace

bool local_field_target(const local_symbol_view &view, const Elf_Internal_Rela &rela, local_target *out) {
  local_resolver resolver{view};
  const local_field_rule *rule;
  uint64_t s;
  bool taken = view.elf64 ? resolver.target<true>(rela, &rule, &s) : resolver.target<false>(rela, &rule, &s);
  if (!taken || rule->op == local_field_op::none) return false;
  uint64_t index = view.elf64 ? vexa_elf64_r_sym(rela.r_info) : vexa_elf32_r_sym(rela.r_info);
  unsigned type = unsigned(view.elf64 ? vexa_elf64_r_type(rela.r_info) : vexa_elf32_r_type(rela.r_info));
  // A global taken here is no section symbol.
  bool section_symbol = index < view.count && (view.syms[index].st_info & 0xf) == STT_SECTION;
  *out = {rule, type, index, s, section_symbol};
  return true;
}

uint64_t relocate_local_fields(const local_symbol_view &view, const section_bytes &bytes,
                               const Elf_Internal_Rela *relocs, uint64_t from, uint64_t count) {
  return view.elf64 ? relocate_fields<true>(view, bytes.contents, bytes.size, bytes.address, relocs, from, count)
                    : relocate_fields<false>(view, bytes.contents, bytes.size, bytes.address, relocs, from, count);
}

}  // namespace vexa_riscv_link
