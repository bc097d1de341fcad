// What the RISC-V relaxation driver hands its rules, and the rules: each
// decides from the target address whether a shorter sequence is valid,
// rewrites the instruction and relocation in place, and marks the bytes it
// releases for the driver's deletion sweep.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexa/elf/elf_data.h"

struct vexa_link_info;
struct elf_link_hash_entry;
struct riscv_link_symbol_table;

namespace vexa_riscv_relax {

inline unsigned reloc_type(const Elf_Internal_Rela &r, bool class64) {
  return class64 ? unsigned(r.r_info & 0xffffffff) : unsigned(r.r_info & 0xff);
}
inline uint64_t reloc_symbol_index(const Elf_Internal_Rela &r, bool class64) {
  return class64 ? r.r_info >> 32 : (r.r_info >> 8) & 0xffffff;
}
inline uint64_t reloc_info(uint64_t symbol, unsigned type, bool class64) {
  return class64 ? (symbol << 32) | type : (symbol << 8) | (type & 0xff);
}
inline void set_reloc_type(Elf_Internal_Rela *r, unsigned type, bool class64) {
  r->r_info = reloc_info(reloc_symbol_index(*r, class64), type, class64);
}

// An AUIPC that was relaxed away, for the %pcrel_lo relocations that name it.
struct riscv_pcgp_hi_record {
  int64_t hi_addend;
  uint64_t hi_target;
  uint64_t hi_symbol;
  asection *hi_section;
  bool undefined_weak;
};

// A set of section offsets, open-addressed: a section of many %pcrel_lo
// pairs adds an offset for each, and the set lives for one driver call.
class offset_set {
 public:
  bool contains(uint64_t offset) const {
    if (offset == free_slot) return holds_free_value_;
    if (slots_.empty()) return false;
    for (size_t at = slot_of(offset);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == offset) return true;
      if (slots_[at] == free_slot) return false;
    }
  }
  void insert(uint64_t offset);
  // Room for `count` offsets without growing.
  void reserve(size_t count);
  // Room for `count` offsets, made by the first insertion: most calls
  // insert none.
  void expect(size_t count) { expected_ = count; }

 private:
  static constexpr uint64_t free_slot = UINT64_MAX;
  size_t slot_of(uint64_t offset) const { return size_t((offset * 0x9e3779b97f4a7c15ull) >> shift_); }
  std::vector<uint64_t> slots_;  // a power of two of them, at most half used
  size_t used_ = 0;
  size_t expected_ = 1;
  unsigned shift_ = 64;
  bool holds_free_value_ = false;
};

// The pc-to-gp records of one driver call, by AUIPC offset: the relaxed
// AUIPCs, and those whose %pcrel_lo was seen first (they must stay).
struct riscv_pcgp_relocs {
  std::unordered_map<uint64_t, riscv_pcgp_hi_record> hi;
  offset_set lo;
};

// The section being relaxed, for every rule of one driver call.
struct relax_context {
  vexa *input;
  asection *section;
  vexa_link_info *info;
  riscv_link_symbol_table *htab;
  vexa_byte *contents;
  uint64_t section_size;     // the size before this call's deletions
  uint64_t section_address;  // output address of the section
  bool class64;
  bool rvc;  // the input's ELF header says compressed instructions
  bool pic;
  riscv_pcgp_relocs *pcgp;
  // __global_pointer$, looked up on first use.
  bool gp_known;
  uint64_t gp;
  const asection *gp_output_section;
};

// One relocation the driver found worth a rule.
struct relax_candidate {
  Elf_Internal_Rela *rel;
  Elf_Internal_Rela *relax;  // the R_RISCV_RELAX that follows it (pass 0)
  asection *target_section;
  uint64_t symval;  // S: the target address, addend included
  uint64_t max_alignment;
  uint64_t reserve;
  bool undefined_weak;
};

using relax_rule = bool (*)(relax_context &, const relax_candidate &, bool *again);

// Whether a %pcrel_hi of this target keeps its AUIPC in every trip: code and
// merged data never become gp-relative.
inline bool pcrel_target_stays(const asection *target, bool undefined_weak) {
  return !undefined_weak && target != nullptr && (target->flags & (VEXA_SEC_CODE | VEXA_SEC_MERGE)) != 0;
}

bool riscv_relax_call_site(relax_context &cx, const relax_candidate &c, bool *again);
bool _vexa_riscv_relax_lui(relax_context &cx, const relax_candidate &c, bool *again);
bool _vexa_riscv_relax_tls_le(relax_context &cx, const relax_candidate &c, bool *again);
bool _vexa_riscv_relax_pc(relax_context &cx, const relax_candidate &c, bool *again);
bool riscv_relax_alignment(relax_context &cx, const relax_candidate &c, bool *again);

// The mark a section gets once its alignment padding was relaxed.
inline bool alignment_relaxed(const asection *s) { return s->format_flag_1 != 0; }
inline void set_alignment_relaxed(asection *s) { s->format_flag_1 = 1; }

// Which local and global symbols of an input lie in which of its sections,
// built when the input's first bytes are deleted.
struct input_symbol_index {
  // Consecutive local symbols of one section: an input's locals come in
  // few long runs (its labels are listed section by section).
  struct local_run {
    uint32_t shndx;
    uint32_t first;
    uint32_t end;
  };
  const vexa *input = nullptr;
  std::vector<local_run> local_runs;  // by section index, in symbol order within a section
  std::vector<std::pair<unsigned, elf_link_hash_entry *>> globals;  // (section id, entry), sorted
  void build(vexa *abfd);
};

uint64_t output_address(const asection *s);
// The largest alignment power among the output sections that start or end
// within `fits(vma - gp)`.
unsigned largest_alignment_near(relax_context &cx, uint64_t gp, bool (*fits)(uint64_t));
// Turns `marker` into a deletion marker of `count` bytes at `offset`.
void mark_for_deletion(Elf_Internal_Rela *marker, uint64_t offset, uint64_t count, bool class64);
// Removes the bytes of every deletion marker among `relocs` in one sweep:
// contents, relocation offsets, local and global symbol values and sizes
// move together; the markers become R_RISCV_NONE.  `marked` lists the
// positions of all the markers in increasing order (`marked_count` of
// them); null when they are not known, and every relocation is looked at.
void riscv_delete_marked_bytes(vexa *input, asection *section, Elf_Internal_Rela *relocs, uint64_t count, bool class64,
                               input_symbol_index &symbols, const uint32_t *marked, uint64_t marked_count);

}  // namespace vexa_riscv_relax
