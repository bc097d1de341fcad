// The tight path of section relocation: data fields against local symbols,
// one rule per type, no symbol record and no per-relocation call.
#include <algorithm>
#include <array>
#include <cstring>

#include "vexa/elf/elf_constants.h"
#include "vexa/elf/elf_link.h"
#include "vexa/error.h"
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
    case local_field_op::pcrel_hi: return 4;
    // A %pcrel_lo's field is checked when it is written, at the section's end.
    case local_field_op::pcrel_lo_i: case local_field_op::pcrel_lo_s: return 0;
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
        out[variant][type] = {op, uint8_t(field_bytes(op)), howto->dst_mask, howto};
      }
    }
    return out;
  }();
  return tables[(elf64 ? 1 : 0) | (static_words ? 2 : 0)].data();
}

namespace {

// S of the symbols the tight path may take: locals of kept sections whose
// value needs no mapping into merged contents, index 0 for a marker, and
// for the jumps, branches and %pcrel_hi a global that goes straight to its
// definition.  The section of the last local is remembered with its output
// place.  Kept in scalars, so that the loop's writes of fields (which may
// alias anything) do not make them be read again.
struct local_symbols {
  const local_symbol_view *view;
  const Elf_Internal_Sym *syms;
  asection *const *sections;
  uint64_t last_local;  // the count less one: index 0 is no local here
  const asection *last_section;
  uint64_t last_place;

  local_symbols(const local_symbol_view &v, const asection *section, uint64_t place)
      : view(&v), syms(v.syms), sections(v.sections), last_local(v.count - 1), last_section(section),
        last_place(place) {}

  // S of global `g` of the input as the slow path resolves it for a jump:
  // a definition in a kept section, no indirect function, no PLT entry.
  bool global_value(uint64_t g, uint64_t *s_out) const {
    if (!view->direct_jumps || g >= view->global_count) return false;
    const elf_link_hash_entry *h = elf_follow_links(view->globals[g]);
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

  // S of a symbol that is not a local: index 0 (S = 0) for a marker, or a
  // global for a jump.
  bool other_value(uint64_t index, local_field_op op, uint64_t *s_out) const {
    if (index == 0) {
      if (op != local_field_op::skip) return false;
      *s_out = 0;
      return true;
    }
    return op >= local_field_op::branch && op <= local_field_op::pcrel_hi &&
           global_value(index - (last_local + 1), s_out);
  }

  // S of local `index` in a section other than the one remembered.
  bool enter_section(uint64_t index, uint64_t *s_out) {
    const Elf_Internal_Sym &sym = syms[index];
    const asection *sec = sections[index];
    uint64_t s = sym.st_value;
    if (sec != nullptr) {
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

  // S of symbol `index` for a relocation of `op`.
  bool value(uint64_t index, local_field_op op, uint64_t *s_out) {
    // Index 0 wraps past every local.
    if (index - 1 >= last_local) return other_value(index, op, s_out);
    // Most symbols are in the section of the one before: its test falls
    // through to the sum.
    if (sections[index] != last_section) [[unlikely]]
      return enter_section(index, s_out);
    *s_out = syms[index].st_value + last_place;
    return true;
  }
};

// Where the symbols of an ADD/SUB pair were found: a section remembered
// (kept, not merged) and its output place.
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
const Elf_Internal_Rela *add_sub_pairs(const local_symbols &symbols, const pair_places &places,
                                       const Elf_Internal_Rela *at, const Elf_Internal_Rela *end,
                                       vexa_byte *contents, uint64_t size) {
  // The types of the width, as constants of the loop.
  constexpr unsigned width_step = sizeof(Word) == 1 ? 0 : sizeof(Word) == 2 ? 1 : sizeof(Word) == 4 ? 2 : 3;
  constexpr uint32_t add_type = R_RISCV_ADD8 + width_step, sub_type = R_RISCV_SUB8 + width_step;
  const uint64_t last_local = symbols.last_local;
  const Elf_Internal_Sym *const syms = symbols.syms;
  asection *const *const sections = symbols.sections;
  const asection *const add_section = places.add_section, *const sub_section = places.sub_section;
  const uint64_t place_difference = places.add_place - places.sub_place;
  // Below this offset the field is inside the section.
  const uint64_t word_end = size >= sizeof(Word) ? size - sizeof(Word) + 1 : 0;
  for (const Elf_Internal_Rela *const last = end - 1; at < last; at += 2) {
    const Elf_Internal_Rela &adding = at[0], &sub_rela = at[1];
    const uint64_t offset = adding.r_offset;
    const uint64_t add_info = adding.r_info, sub_info = sub_rela.r_info;
    if (uint32_t(elf64 ? vexa_elf64_r_type(add_info) : vexa_elf32_r_type(add_info)) != add_type ||
        uint32_t(elf64 ? vexa_elf64_r_type(sub_info) : vexa_elf32_r_type(sub_info)) != sub_type ||
        sub_rela.r_offset != offset || offset >= word_end)
      break;
    const uint64_t add_index = elf64 ? vexa_elf64_r_sym(add_info) : vexa_elf32_r_sym(add_info);
    const uint64_t sub_index = elf64 ? vexa_elf64_r_sym(sub_info) : vexa_elf32_r_sym(sub_info);
    if (add_index - 1 >= last_local || sub_index - 1 >= last_local || sections[add_index] != add_section ||
        sections[sub_index] != sub_section)
      break;
    uint64_t value = syms[add_index].st_value - syms[sub_index].st_value + place_difference +
                     uint64_t(adding.r_addend) + uint64_t(sub_rela.r_addend);
    add<Word>(contents + offset, value, 0);
  }
  return at;
}

// The words of one type that follow one just set, as address tables are
// made of: S + A into each while the symbol is one the tight path takes.
// Returns the first record that is not such a word, or whose field is not
// inside the section, for the loop to take.
template <bool elf64, class Word>
  requires(sizeof(Word) == 4 || sizeof(Word) == 8)
const Elf_Internal_Rela *set_words(local_symbols &symbols, uint32_t type, const Elf_Internal_Rela *at,
                                   const Elf_Internal_Rela *end, vexa_byte *contents, uint64_t size) {
  constexpr local_field_op op = sizeof(Word) == 4 ? local_field_op::set32 : local_field_op::set64;
  // Below this offset the field is inside the section.
  const uint64_t word_end = size >= sizeof(Word) ? size - sizeof(Word) + 1 : 0;
  for (; at != end; ++at) {
    const uint64_t info = at->r_info, offset = at->r_offset;
    uint64_t s;
    if (uint32_t(elf64 ? vexa_elf64_r_type(info) : vexa_elf32_r_type(info)) != type || offset >= word_end ||
        !symbols.value(elf64 ? vexa_elf64_r_sym(info) : vexa_elf32_r_sym(info), op, &s))
      break;
    set<Word>(contents + offset, s, uint64_t(at->r_addend));
  }
  return at;
}

template <bool elf64>
uint64_t relocate_fields(local_field_pass &pass, const Elf_Internal_Rela *relocs, uint64_t from, uint64_t count) {
  namespace fields = vexa_riscv_fields;
  // What few records use is read from the pass where they use it.
  const local_field_rule *const rules = pass.view->rules;
  vexa_byte *const contents = pass.contents;
  const uint64_t size = pass.size;
  local_symbols symbols(*pass.view, pass.last_section, pass.last_place);
  const Elf_Internal_Rela *const end = relocs + count;
  // Below this offset every field of up to eight bytes is inside the section.
  const uint64_t roomy_end = size >= 8 ? size - 7 : 0;
  const Elf_Internal_Rela *at_rela = relocs + from;
  auto stop = [&] {
    pass.last_section = symbols.last_section;
    pass.last_place = symbols.last_place;
    return uint64_t(at_rela - relocs);
  };
  for (; at_rela != end; ++at_rela) {
    const Elf_Internal_Rela &rela = *at_rela;
    // An op this loop leaves (none, a ULEB128 pair) ends it at the switch.
    const uint64_t info = rela.r_info;
    const unsigned type = unsigned(elf64 ? vexa_elf64_r_type(info) : vexa_elf32_r_type(info));
    if (type >= local_field_rule_count) break;
    const local_field_rule *const rule = &rules[type];
    const local_field_op op = rule->op;
    const uint64_t index = elf64 ? vexa_elf64_r_sym(info) : vexa_elf32_r_sym(info);
    uint64_t s;
    if (!symbols.value(index, op, &s)) break;
    const uint64_t offset = rela.r_offset;
    const uint64_t addend = uint64_t(rela.r_addend);
    // A marker and a %pcrel_lo have no field here; one past the section is
    // the slow path's, which writes nothing either.
    if (offset >= roomy_end && (offset > size || rule->bytes > size - offset)) break;
    vexa_byte *at = contents + offset;
    auto pc_relative = [&] { return s + addend - (pass.address + offset); };
    // S and A of the SUB (or SUB6) of op `sub` that follows at the same
    // offset, when the tight path takes it: the pair's value goes into the
    // field at once.
    auto paired_sub = [&](local_field_op sub, uint64_t *sub_value) {
      const Elf_Internal_Rela *next = at_rela + 1;
      if (next == end || next->r_offset != offset) return false;
      const uint64_t next_info = next->r_info;
      const unsigned next_type = unsigned(elf64 ? vexa_elf64_r_type(next_info) : vexa_elf32_r_type(next_info));
      uint64_t sub_s;
      if (next_type >= local_field_rule_count || rules[next_type].op != sub ||
          !symbols.value(elf64 ? vexa_elf64_r_sym(next_info) : vexa_elf32_r_sym(next_info), sub, &sub_s))
        return false;
      *sub_value = sub_s - uint64_t(next->r_addend);
      return true;
    };
    // An ADD with its SUB, and the run of pairs like it after it.
    auto add_pair = [&]<class Word>(Word *, local_field_op sub) {
      pair_places places{symbols.last_section, nullptr, symbols.last_place, 0};
      uint64_t sub_value;
      if (!paired_sub(sub, &sub_value)) {
        add<Word>(at, s, addend);
        return;
      }
      add<Word>(at, s + addend - sub_value, 0);
      places.sub_section = symbols.last_section;
      places.sub_place = symbols.last_place;
      at_rela = add_sub_pairs<elf64, Word>(symbols, places, at_rela + 2, end, contents, size) - 1;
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
      case local_field_op::set32:
        set<uint32_t>(at, s, addend);
        at_rela = set_words<elf64, uint32_t>(symbols, type, at_rela + 1, end, contents, size) - 1;
        break;
      case local_field_op::set64:
        set<uint64_t>(at, s, addend);
        at_rela = set_words<elf64, uint64_t>(symbols, type, at_rela + 1, end, contents, size) - 1;
        break;
      case local_field_op::set6: {
        // With its SUB6, as call frame advances have them: the low six bits
        // of the difference are those of the two steps.
        uint64_t value = s + addend, sub_value;
        if (paired_sub(local_field_op::sub6, &sub_value)) {
          value -= sub_value;
          ++at_rela;
        }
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
      case local_field_op::pcrel_hi: {
        // Out of reach: made absolute or reported by the slow path.
        uint64_t pc = pass.address + offset, value = pc_relative();
        if (!fits_signed(high_part(s - pc), 32) || !fits_signed(high_part(value), 32)) return stop();
        pass.pcrel->add_hi(pc, s + addend, R_RISCV_PCREL_HI20, false);
        uint32_t insn = load<uint32_t>(at);
        store<uint32_t>(at, (insn & ~rule->mask) | (fields::encode_u_imm(high_part(value)) & rule->mask));
        break;
      }
      case local_field_op::pcrel_lo_i:
      case local_field_op::pcrel_lo_s:
        // Written at the section's end; a section symbol's addend is the
        // slow path's to report.
        if (addend != 0 && index < pass.view->count && (symbols.syms[index].st_info & 0xf) == STT_SECTION) return stop();
        pass.pcrel->add_lo(s, rela, pass.writable != nullptr ? pass.writable + (at_rela - relocs) : nullptr,
                           rule->howto);
        break;
      case local_field_op::skip:
        break;
      default:
        return stop();
    }
  }
  return stop();
}

}  // namespace

bool local_field_target(const local_symbol_view &view, const Elf_Internal_Rela &rela, local_target *out) {
  uint64_t index = view.elf64 ? vexa_elf64_r_sym(rela.r_info) : vexa_elf32_r_sym(rela.r_info);
  unsigned type = unsigned(view.elf64 ? vexa_elf64_r_type(rela.r_info) : vexa_elf32_r_type(rela.r_info));
  if (type >= local_field_rule_count) return false;
  const local_field_rule *rule = &view.rules[type];
  local_symbols symbols(view, nullptr, 0);
  uint64_t s;
  if (rule->op == local_field_op::none || !symbols.value(index, rule->op, &s)) return false;
  // A global taken here is no section symbol.
  bool section_symbol = index < view.count && (view.syms[index].st_info & 0xf) == STT_SECTION;
  *out = {rule, type, index, s, section_symbol};
  return true;
}

uint64_t relocate_local_fields(local_field_pass &pass, const Elf_Internal_Rela *relocs, uint64_t from,
                               uint64_t count) {
  return pass.view->elf64 ? relocate_fields<true>(pass, relocs, from, count)
                         : relocate_fields<false>(pass, relocs, from, count);
}

const pcrel_hi_record *pcrel_tables::find_hi(uint64_t address) const {
  auto at = std::lower_bound(hi_.begin(), hi_.end(), address,
                             [](const pcrel_hi_record &entry, uint64_t key) { return entry.address < key; });
  return at != hi_.end() && at->address == address ? &*at : nullptr;
}

void pcrel_tables::insert_hi(const pcrel_hi_record &hi) {
  const pcrel_hi_record *at = std::lower_bound(
      hi_.begin(), hi_.end(), hi.address, [](const pcrel_hi_record &entry, uint64_t key) { return entry.address < key; });
  size_t position = size_t(at - hi_.begin());
  bool added = at == hi_.end() || at->address != hi.address;
  // Two %pcrel_hi at one address come only from a broken input: the later
  // wins, and the section relocation reports it.
  if (!added && !repeated_) {
    repeated_ = true;
    repeated_address_ = hi.address;
  }
  if (added)
    hi_.insert(position, hi);
  else
    hi_.at(position) = hi;
}

}  // namespace vexa_riscv_link
