// RISC-V relocation in a link: one value into one field, and the relocation
// of a whole input section straight from its RELA entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_data.h"
#include "vexa/riscv/insn_fields.h"

namespace vexa_riscv_link {

constexpr bool fits_signed(uint64_t value, int bits) {
  return vexa_riscv_fields::sign_extend(value, bits) == int64_t(value);
}
// The high part an AUIPC or LUI carries: the low 12 bits are added back
// sign-extended, hence the rounding.
constexpr uint64_t high_part(uint64_t value) { return (value + 0x800) & ~uint64_t(0xfff); }

// A relocation field of 8, 16, 32 or 64 bits: the little-endian words that
// nearly every field is are one host load or store.
inline uint64_t load_field(const vexa_byte *at, int bits, bool big_endian) {
  if (bits == 8) return at[0];
  if (big_endian || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return vexa_get_bits(at, bits, big_endian);
  if (bits == 16) {
    uint16_t v;
    memcpy(&v, at, 2);
    return v;
  }
  if (bits == 32) {
    uint32_t v;
    memcpy(&v, at, 4);
    return v;
  }
  if (bits != 64) return vexa_get_bits(at, bits, big_endian);
  uint64_t v;
  memcpy(&v, at, 8);
  return v;
}

inline void store_field(vexa_byte *at, int bits, bool big_endian, uint64_t value) {
  if (bits == 8) {
    at[0] = vexa_byte(value);
  } else if (big_endian || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
    vexa_put_bits(value, at, bits, big_endian);
  } else if (bits == 16) {
    uint16_t v = uint16_t(value);
    memcpy(at, &v, 2);
  } else if (bits == 32) {
    uint32_t v = uint32_t(value);
    memcpy(at, &v, 4);
  } else if (bits == 64) {
    memcpy(at, &value, 8);
  } else {
    vexa_put_bits(value, at, bits, big_endian);
  }
}

// One input section's bytes as relocation writes them: `contents` is the
// section's copy in the output buffer, `address` its output address.
struct section_bytes {
  vexa_byte *contents;
  uint64_t size;
  uint64_t address;
  bool big_endian;
  bool elf64;          // how r_info packs the type
  vexa *input;         // for messages only; may be null
  asection *section;   // for messages only; may be null
};

// Puts `value` (the symbol's value; the addend and, for pc-relative types,
// the field's address are applied here) into the field of `rela`.  Returns
// ok, overflow (out of the format's range or misaligned), not supported,
// out of range (the field does not lie inside the section) or dangerous (a
// ULEB128 field too short, after its message); the field is unchanged on
// every failure.
vexa_reloc_status_type perform_relocation(const reloc_howto_type *howto, const Elf_Internal_Rela &rela,
                                          uint64_t value, const section_bytes &bytes);

// Clears the field of a relocation against a discarded section, by the same
// access rule; out of range when the field is not inside the section.
vexa_reloc_status_type clear_relocation_field(const reloc_howto_type *howto, const Elf_Internal_Rela &rela,
                                              const section_bytes &bytes);

// The tight path of section relocation: the data relocations that make up
// most of a -g object (words, ADD/SUB and SET fields, ULEB128 pairs in the
// debugging sections) against local symbols of kept sections.  A rule per
// type, made once from the type's howto, says what is done to its field.
enum class local_field_op : uint8_t {
  none,  // the slow path's
  uleb128_set,
  uleb128_sub,
  set8, set16, set32, set64,  // S + A, the whole field
  add8, add16, add32, add64,  // field + S + A
  sub8, sub16, sub32, sub64,  // field - S + A
  set6,                       // the byte's low six bits: S + A
  sub6,                       // the byte's low six bits: field - S + A
  branch, jal,                // S + A - P into the instruction, when in reach
  rvc_branch, rvc_jump,
  call,                       // S + A - P into an AUIPC and JALR pair, when in reach
  pcrel_hi,                   // an AUIPC in reach, and its value for the %pcrel_lo fields
  pcrel_lo_i, pcrel_lo_s,     // a %pcrel_lo field, written once the section's %pcrel_hi are known
  skip,                       // R_RISCV_NONE and R_RISCV_RELAX: nothing to write
};
struct local_field_rule {
  local_field_op op;
  uint8_t bytes;  // of the field
  uint64_t mask;
  const reloc_howto_type *howto;
};
// Indexed by type, for the types below this count.
inline constexpr unsigned local_field_rule_count = 62;
// The rules of a section of an ELF64 or ELF32 input; where the loader fills
// the address words (`static_words` false: an allocated section of a
// position-independent output), R_RISCV_64 and the ELF32 R_RISCV_32 have
// none.
const local_field_rule *local_field_rules(bool elf64, bool static_words);

// What the tight path reads of the input's local symbols and of the link.
struct local_symbol_view {
  const local_field_rule *rules;
  const Elf_Internal_Sym *syms;
  asection *const *sections;  // per symbol
  uint64_t count;             // the local symbols; index 0 is left to the slow path
  bool elf64;                 // how r_info packs the type
  // The input's globals after the locals, for the jumps, branches and
  // %pcrel_hi: a definition in a kept section with no PLT entry goes there
  // directly when `direct_jumps` (a position-dependent output).
  elf_link_hash_entry *const *globals;
  uint64_t global_count;
  bool direct_jumps;
};

// The relocation's rule, type, symbol index and S (as the slow path
// resolves a local symbol) when the tight path may take it: a type with a
// rule and a local symbol whose section is kept and whose value needs no
// mapping into merged contents.  False otherwise.
struct local_target {
  const local_field_rule *rule;
  unsigned type;
  uint64_t index;
  uint64_t value;
  bool section_symbol;
};
bool local_field_target(const local_symbol_view &view, const Elf_Internal_Rela &rela, local_target *out);

// Trivially copyable records of which the first `N` live in the list
// itself, the rest on the heap once there are more.
template <class T, size_t N>
class inline_list {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  inline_list() = default;
  inline_list(const inline_list &) = delete;
  inline_list &operator=(const inline_list &) = delete;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const T *data() const { return data_; }
  const T *begin() const { return data_; }
  const T *end() const { return data_ + size_; }
  std::reverse_iterator<const T *> rbegin() const { return std::reverse_iterator<const T *>(end()); }
  std::reverse_iterator<const T *> rend() const { return std::reverse_iterator<const T *>(begin()); }
  const T &operator[](size_t i) const { return data_[i]; }
  const T &back() const { return data_[size_ - 1]; }
  T &at(size_t i) { return data_[i]; }

  void push_back(const T &value) {
    if (size_ == capacity_) grow();
    data_[size_++] = value;
  }
  void insert(size_t at, const T &value) {
    if (size_ == capacity_) grow();
    memmove(data_ + at + 1, data_ + at, (size_ - at) * sizeof(T));
    data_[at] = value;
    ++size_;
  }

 private:
  void grow() {
    std::unique_ptr<T[]> more(new T[capacity_ * 2]);
    memcpy(more.get(), data_, size_ * sizeof(T));
    heap_ = std::move(more);
    data_ = heap_.get();
    capacity_ *= 2;
  }

  T inline_[N];
  T *data_ = inline_;
  size_t size_ = 0, capacity_ = N;
  std::unique_ptr<T[]> heap_;
};

// A section's %pcrel_hi by address, and the %pcrel_lo that wait for the
// section's end to find theirs; a function's few need no heap.
struct pcrel_hi_record {
  uint64_t address;
  uint64_t value;  // target minus the hi's address, or the target when absolute
  unsigned type;
  bool absolute;
};
// The relocation as it was met, and where a rewrite of it goes (none when
// the records are only read).
struct pcrel_lo_record {
  uint64_t hi_address;
  Elf_Internal_Rela rela;
  Elf_Internal_Rela *rewrite;
  const reloc_howto_type *howto;
};
class pcrel_tables {
 public:
  void add_hi(uint64_t address, uint64_t value, unsigned type, bool absolute) {
    pcrel_hi_record hi{address, absolute ? value : value - address, type, absolute};
    // Nearly every record comes after the last one.
    if (hi_.empty() || hi_.back().address < address)
      hi_.push_back(hi);
    else
      insert_hi(hi);
  }
  void add_lo(uint64_t hi_address, const Elf_Internal_Rela &rela, Elf_Internal_Rela *rewrite,
              const reloc_howto_type *howto) {
    lo_.push_back({hi_address, rela, rewrite, howto});
  }
  const pcrel_hi_record *find_hi(uint64_t address) const;
  const inline_list<pcrel_hi_record, 16> &hi() const { return hi_; }
  const inline_list<pcrel_lo_record, 16> &lo() const { return lo_; }
  // Whether two high parts came at one address (an input's fault), and the
  // first such address.
  bool repeated_hi() const { return repeated_; }
  uint64_t repeated_address() const { return repeated_address_; }

 private:
  void insert_hi(const pcrel_hi_record &hi);

  inline_list<pcrel_hi_record, 16> hi_;
  inline_list<pcrel_lo_record, 16> lo_;
  bool repeated_ = false;
  uint64_t repeated_address_ = 0;
};

// The tight path's walk over one section's records, taken up again after
// each record it leaves to the slow path.
struct local_field_pass {
  const local_symbol_view *view;
  // The section's bytes, their size and output address.
  vexa_byte *contents;
  uint64_t size;
  uint64_t address;
  Elf_Internal_Rela *writable;  // the records a %pcrel_lo rewrite goes to, or none
  pcrel_tables *pcrel;
  // The section of the last local looked up (kept, not merged) and its
  // output place.
  const asection *last_section = nullptr;
  uint64_t last_place = 0;
};

// Applies relocs[from...] to a little-endian section while they take the
// tight path (fields inside the section, a %pcrel_hi in reach, a
// %pcrel_lo recorded for the section's end); returns the index of the
// first it leaves (a ULEB128 pair among them), or `count`.
uint64_t relocate_local_fields(local_field_pass &pass, const Elf_Internal_Rela *relocs, uint64_t from,
                               uint64_t count);

}  // namespace vexa_riscv_link

struct elf_link_hash_entry;
struct vexa_link_info;
struct riscv_link_symbol_table;

namespace vexa_riscv_link {

// The symbol of one relocation as the link resolved it.
struct reloc_symbol {
  uint64_t value;               // S
  const char *name;             // for messages; null until a message needs it (name_of)
  elf_link_hash_entry *entry;   // none for a local symbol
  bool unresolved;              // defined, but in no output section
  bool section_symbol;          // a local STT_SECTION symbol
  bool undefined_weak;          // an undefined weak global: S is 0
  bool discarded;               // its section was discarded: the field is cleared
  uint64_t *got_offset;         // the symbol's GOT offset (low bit: word written), or none
  uint8_t got_kinds;            // GOT_KIND_* of the symbol
};

// What relocating one section of a static link or -r needs of the link.
struct static_relocation_context {
  vexa_link_info *info;
  bool relocatable;
  bool check_uleb128;
  // The TLS segment's address, when there is one.
  bool has_tls;
  uint64_t tls_address;
  // The value of __global_pointer$, when it is defined.
  bool has_gp;
  uint64_t gp;
  // The GOT as the output holds it: output address and bytes.
  uint64_t got_address;
  vexa_byte *got_contents;
  uint64_t got_size;
  // Fills `out` for the symbol index of `rela` (an undefined symbol is
  // reported at its offset; a reference into merged contents gets its
  // addend mapped); false when the index is not one of the input's symbols.
  bool (*resolve)(void *data, uint64_t symbol_index, Elf_Internal_Rela *rela, reloc_symbol *out);
  void *resolve_data;
  // The name of a symbol `resolve` left unnamed, asked only for a message;
  // none leaves such names empty.
  const char *(*name_of)(void *data, uint64_t symbol_index) = nullptr;
  // The input's symbols as `resolve` reads them, for the tight path of the
  // common relocations against them: by whose the address words of an
  // allocated section are, [0] the loader's (a position-independent
  // output), [1] the link's.  None sends every relocation through `resolve`.
  const local_symbol_view *local_views = nullptr;
  // The link's RISC-V table and output, for the PLT, the GOT words left to
  // the dynamic output and the dynamic relocations; none in a relocation
  // of bytes alone.
  riscv_link_symbol_table *htab;
  vexa *output;
  // The non-zero addend each TLS GOT entry's words were filled for, by the
  // entry's GOT offset: the words serve one addend.  None allows addend 0
  // alone.
  std::unordered_map<uint64_t, int64_t> *tls_got_addends = nullptr;
};

// Relocates `bytes` (one input section in the output buffer) by its `count`
// RELA entries, as the relocate_section hook does for a static executable
// or a relocatable link: the %pcrel_lo fields are written after the whole
// section, once every %pcrel_hi is known.  Problems go to the link's
// callbacks and end the section; returns false only when memory runs out.
// Relocations that a link turns into others (a far %pcrel_hi becoming an
// absolute %hi, an absolute %pcrel_lo) are rewritten in `relocs`.
bool relocate_static_section(const static_relocation_context &context, const section_bytes &bytes,
                             Elf_Internal_Rela *relocs, uint64_t count);
// The same for records that are only read (a final link that keeps no
// relocations): a rewrite serves the relocation at hand alone.
bool relocate_static_section_records(const static_relocation_context &context, const section_bytes &bytes,
                                     const Elf_Internal_Rela *relocs, uint64_t count);

}  // namespace vexa_riscv_link

namespace vexa_riscv_link {

// The relocate_section hook of the RISC-V back ends: resolves each
// relocation's symbol from the input's local symbols and link hash entries,
// takes the GOT, TLS segment, gp and the dynamic sections from the link, and
// relocates through relocate_static_section.  What it reads of the link is
// taken at the link's first section and kept in its RISC-V table, with what
// it reads of the input at hand, taken again when the input changes.
// Returns 1, or 0 when a relocation failed (its message given).
int riscv_elf_relocate_section(vexa *output, vexa_link_info *info, vexa *input, asection *input_section,
                               vexa_byte *contents, Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_syms,
                               asection **local_sections);
// The relocate_section_records hook: the same, from records only read.
int riscv_elf_relocate_section_records(vexa *output, vexa_link_info *info, vexa *input, asection *input_section,
                                       vexa_byte *contents, const Elf_Internal_Rela *relocs,
                                       Elf_Internal_Sym *local_syms, asection **local_sections);

}  // namespace vexa_riscv_link
