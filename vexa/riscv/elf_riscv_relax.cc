// The RISC-V relaxation driver and byte deletion.  The rules of pass 0 and
// pass 1 only rewrite instructions in place and turn a relocation into a
// deletion marker; the bytes a call released are then removed by one sweep
// over the section that moves contents, relocations and symbols together.
#include "vexa/riscv/elf_riscv_relax.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/compress.h"
#include "vexa/section.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_merge.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"
#include "vexa/riscv/elf_riscv_relax_rules.h"

// What relaxation keeps of a link on its RISC-V table: the first section
// the driver saw, whose call starts each trip, and the symbol index of each
// input relaxed, kept for the later trips (which symbols lie in which
// section never changes).
struct riscv_relax_link_state {
  const asection *first_section = nullptr;
  std::unordered_map<const vexa *, vexa_riscv_relax::input_symbol_index> symbols;
  // The output's section list, taken again only when its count or ends
  // changed: each pass reads every output section's address, and in a link
  // of many sections following the list costs a cache miss a section.
  std::vector<const asection *> output_sections;
  const asection *output_first = nullptr;
  const asection *output_last = nullptr;
};

void vexa_riscv_relax_link_state_free(riscv_link_symbol_table *htab) {
  delete htab->relax_state;
  htab->relax_state = nullptr;
}

namespace vexa_riscv_relax {

unsigned largest_alignment_near(relax_context &cx, uint64_t gp, bool (*fits)(uint64_t)) {
  const vexa *output = cx.info->output;
  unsigned power = 0;
  if (output == nullptr) return power;
  // The driver made the state before any rule runs.
  riscv_relax_link_state &state = *cx.htab->relax_state;
  std::vector<const asection *> &sections = state.output_sections;
  if (sections.size() != output->section_count || state.output_first != output->sections ||
      state.output_last != output->section_last) {
    sections.clear();
    for (const asection *s = output->sections; s != nullptr; s = s->next) sections.push_back(s);
    state.output_first = output->sections;
    state.output_last = output->section_last;
  }
  constexpr size_t ahead = 16;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i + ahead < sections.size()) __builtin_prefetch(&sections[i + ahead]->vma);
    const asection *s = sections[i];
    if (fits(s->vma - gp) || fits(s->vma + s->size - gp)) power = std::max(power, s->alignment_power);
  }
  return power;
}

uint64_t output_address(const asection *s) {
  if (s == nullptr) return 0;
  return s->output_section != nullptr ? s->output_section->vma + s->output_offset : s->vma;
}

void mark_for_deletion(Elf_Internal_Rela *marker, uint64_t offset, uint64_t count, bool class64) {
  marker->r_offset = offset;
  marker->r_info = reloc_info(0, R_RISCV_DELETE_BYTES, class64);
  marker->r_addend = int64_t(count);
}

namespace {

constexpr unsigned STT_SECTION_TYPE = 3;
constexpr unsigned STT_GNU_IFUNC_TYPE = 10;
constexpr unsigned STT_FUNC_TYPE = 2;


bool is_riscv_input(const vexa *input) {
  return vexa_is_elf(input) && input->format_data != nullptr &&
         (elf_data_of(input)->bits & ELF_FILE_TARGET_ID_MASK) == (riscv_elf_target_id & ELF_FILE_TARGET_ID_MASK);
}

bool disables_target_optimisations(const vexa_link_info *info) {
  return info->disable_target_specific_optimizations != 0 || info->relaxation_setting == 1;
}

int64_t largest_output_alignment(const vexa *output) {
  unsigned power = 0;
  if (output != nullptr)
    for (const asection *s = output->sections; s != nullptr; s = s->next)
      power = std::max(power, s->alignment_power);
  return int64_t(1) << std::min(power, 62u);
}

Elf_Internal_Sym *local_symbols(vexa *input, uint64_t *count) { return vexa_riscv_input_local_symbols(input, count); }

asection *section_of_local(vexa *input, const Elf_Internal_Sym &sym) {
  elf_file_data *elf = elf_data_of(input);
  if (sym.st_shndx == SHN_UNDEF) return vexa_und_section_ptr;
  if (sym.st_shndx == SHN_ABS) return vexa_abs_section_ptr;
  if (sym.st_shndx == SHN_COMMON) return vexa_com_section_ptr;
  if (sym.st_shndx < elf->section_count && elf->section_headers[sym.st_shndx] != nullptr)
    return elf->section_headers[sym.st_shndx]->vexa_section;
  return nullptr;
}

// The section contents, read once into the input's pool and kept on the
// section's header, where the final link takes them from.
vexa_byte *section_contents(vexa *input, asection *section) {
  elf_section_extra *x = elf_section_extra_of(section);
  if (x->own_header.contents != nullptr) return x->own_header.contents;
  vexa_size_type size = std::max(section->size, section->rawsize);
  if (size == 0) return nullptr;
  // A size the file cannot hold is refused before anything is allocated.
  if (section->compress_status == VEXA_COMPRESS_NONE && _vexa_section_size_exceeds_file(input, section)) {
    vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  auto *buffer = static_cast<vexa_byte *>(vexa_pool_alloc(input, size));
  if (buffer == nullptr) return nullptr;
  vexa_byte *read = buffer;
  if (!vexa_read_whole_section(input, section, &read) || read != buffer) {
    if (read != nullptr && read != buffer) free(read);
    vexa_pool_release_to(input, buffer);
    return nullptr;
  }
  x->own_header.contents = buffer;
  return buffer;
}

// A rule's view of what one relocation refers to.
struct reloc_target {
  asection *section;
  uint64_t value;
  uint64_t reserve;
  bool undefined_weak;
  bool skip;
};

// What target_of reads of an input for every relocation, taken once a
// driver call.
struct symbol_view {
  const Elf_Internal_Sym *locals;
  uint64_t local_count;
  elf_link_hash_entry **entries;  // the globals, after the locals
  uint64_t total;                 // locals and globals
  riscv_link_symbol_table *htab;
  bool pic;
};

symbol_view symbol_view_of(vexa *input, const Elf_Internal_Sym *locals, uint64_t local_count,
                           riscv_link_symbol_table *htab, bool pic) {
  elf_file_data *elf = elf_data_of(input);
  uint64_t total = elf->symtab_hdr.sh_entsize != 0 ? elf->symtab_hdr.sh_size / elf->symtab_hdr.sh_entsize : 0;
  return {locals, local_count, elf->symbol_entries, total, htab, pic};
}

// Inline: the driver calls it for every candidate of every trip.
[[gnu::always_inline]] inline reloc_target target_of(vexa *input, asection *section, vexa_link_info *info,
                                                     const Elf_Internal_Rela &rel, bool class64,
                                                     const symbol_view &symbols, bool weak_counts) {
  const Elf_Internal_Sym *locals = symbols.locals;
  const uint64_t local_count = symbols.local_count;
  reloc_target t{};
  uint64_t index = reloc_symbol_index(rel, class64);
  uint64_t size = 0;
  bool sized = true;
  bool section_symbol = false;
  if (index < local_count) {
    const Elf_Internal_Sym &sym = locals[index];
    if ((sym.st_info & 0xf) == STT_GNU_IFUNC_TYPE) {
      t.skip = true;
      return t;
    }
    t.section = section_of_local(input, sym);
    if (t.section == nullptr) {
      t.skip = true;
      return t;
    }
    if (vexa_is_und_section(t.section)) {
      t.section = section;
      t.value = rel.r_offset;
    } else {
      t.value = sym.st_value;
    }
    size = sym.st_size;
    section_symbol = (sym.st_info & 0xf) == STT_SECTION_TYPE;
  } else {
    elf_link_hash_entry **entries = symbols.entries;
    if (entries == nullptr || index >= symbols.total) {
      t.skip = true;
      return t;
    }
    elf_link_hash_entry *h = elf_follow_links(entries[index - local_count]);
    if (h == nullptr || h->type == STT_GNU_IFUNC_TYPE) {
      t.skip = true;
      return t;
    }
    bool weak = h->base.kind == vexa_linksym_undefined_weak;
    if (weak && weak_counts) t.undefined_weak = true;
    riscv_link_symbol_table *htab = symbols.htab;
    if (symbols.pic && h->plt.offset != uint64_t(-1) && htab != nullptr && htab->elf.plt != nullptr) {
      t.section = htab->elf.plt;
      t.value = h->plt.offset;
    } else if (weak) {
      t.section = vexa_und_section_ptr;
      t.value = 0;
    } else if ((h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak) &&
               h->base.u.def.section != nullptr && h->base.u.def.section->output_section != nullptr) {
      t.section = h->base.u.def.section;
      t.value = h->base.u.def.value;
    } else {
      t.skip = true;
      return t;
    }
    size = h->symbol_size;
    sized = h->type != STT_FUNC_TYPE;
  }
  if (sized) t.reserve = size > uint64_t(rel.r_addend) ? size - uint64_t(rel.r_addend) : 0;
  void *merged = vexa_elf_merge_member_of(t.section);
  if (merged != nullptr && (t.section->flags & VEXA_SEC_MERGE) != 0) {
    // A section symbol's addend selects the merged entry; another symbol's
    // is an offset from its entry.
    if (section_symbol) t.value += uint64_t(rel.r_addend);
    t.value = _vexa_merged_output_offset(info->output, &t.section, merged, t.value);
    if (!section_symbol) t.value += uint64_t(rel.r_addend);
  } else {
    t.value += uint64_t(rel.r_addend);
  }
  t.value += output_address(t.section);
  return t;
}

// The AUIPC offset a %pcrel_lo names, as _vexa_riscv_relax_pc works it out
// from target_of's address, for a local outside merged sections; false for
// any other (and for one target_of skips), which takes the full look.
// Inline, as target_of.
[[gnu::always_inline]] inline bool local_pcrel_lo_names(vexa *input, asection *section, const Elf_Internal_Rela &rel,
                                                        bool class64, const symbol_view &symbols, uint64_t *hi_offset) {
  const uint64_t index = reloc_symbol_index(rel, class64);
  if (index >= symbols.local_count) return false;
  const Elf_Internal_Sym &sym = symbols.locals[index];
  if ((sym.st_info & 0xf) == STT_GNU_IFUNC_TYPE) return false;
  asection *target = section_of_local(input, sym);
  if (target == nullptr) return false;
  const bool undefined = vexa_is_und_section(target);
  if (undefined) target = section;
  if ((target->flags & VEXA_SEC_MERGE) != 0 && vexa_elf_merge_member_of(target) != nullptr) return false;
  *hi_offset = undefined ? rel.r_offset : sym.st_value;
  return true;
}

bool candidate_has_relax(const Elf_Internal_Rela *relocs, uint64_t count, uint64_t i, bool class64) {
  return i + 1 < count && reloc_type(relocs[i + 1], class64) == R_RISCV_RELAX &&
         relocs[i + 1].r_offset == relocs[i].r_offset;
}

// What the scan needs to know of a relocation type.
enum reloc_kind : uint8_t {
  kind_rule = 1,     // pass 0 has a rule for it
  kind_pc_rule = 2,  // pass 0 has a rule for it outside PIC links
  kind_align = 4,
  kind_relax = 8,
  kind_marker = 16,  // a deletion marker already in the input
};

constexpr std::array<uint8_t, 128> reloc_kinds = [] {
  std::array<uint8_t, 128> kinds{};
  for (unsigned type : {R_RISCV_CALL, R_RISCV_CALL_PLT, R_RISCV_HI20, R_RISCV_LO12_I, R_RISCV_LO12_S,
                        R_RISCV_TPREL_HI20, R_RISCV_TPREL_LO12_I, R_RISCV_TPREL_LO12_S, R_RISCV_TPREL_ADD})
    kinds[type] = kind_rule;
  for (unsigned type : {R_RISCV_PCREL_HI20, R_RISCV_PCREL_LO12_I, R_RISCV_PCREL_LO12_S}) kinds[type] = kind_pc_rule;
  kinds[R_RISCV_ALIGN] = kind_align;
  kinds[R_RISCV_RELAX] = kind_relax;
  kinds[R_RISCV_DELETE_BYTES] = kind_marker;
  return kinds;
}();

unsigned kind_of(const Elf_Internal_Rela &r, bool class64) {
  unsigned type = reloc_type(r, class64);
  return type < reloc_kinds.size() ? reloc_kinds[type] : 0;
}

unsigned rule_kinds(bool pic) { return pic ? kind_rule : kind_rule | kind_pc_rule; }

// A relocation pass 0 may still shorten: a type with a rule followed by
// R_RISCV_RELAX (the offsets are compared when it is tried, as deletions
// may yet bring them together).  The rules only ever turn such a pair
// into something else, so the pairs of the first scan hold all there
// will be.
bool may_shorten(const Elf_Internal_Rela *relocs, uint64_t count, uint64_t i, bool class64, bool pic) {
  return i + 1 < count && (kind_of(relocs[i], class64) & rule_kinds(pic)) != 0 &&
         kind_of(relocs[i + 1], class64) == kind_relax;
}

// One scan of a section's relocations, kept for every trip of both passes:
// the positions pass 0 may shorten and those of the alignments, and the
// passes with nothing left to do in the section.
struct section_relax_view {
  const asection *section;
  bool quiet[2];
  bool has_candidates;  // false when made while pass 0 may not run
  bool foreign_markers;  // the input itself holds deletion markers
  uint32_t *candidates;
  uint64_t candidate_count;
  uint32_t *aligns;  // in relocation order
  uint64_t align_count;
};

// The marks of a section whose view is quiet for pass 0 or pass 1 in the
// current link, read without reaching the view.
bool quiet_in_pass(const asection *s, unsigned pass) { return (pass == 0 ? s->format_flag_2 : s->format_flag_3) != 0; }
void set_quiet_in_pass(asection *s, unsigned pass) {
  if (pass == 0) s->format_flag_2 = 1;
  else s->format_flag_3 = 1;
}
// A new view's quiet passes are marked at once: the section's next call in
// them leaves at the driver's entry.  (A view made while pass 0 may not run
// says nothing of pass 0.)
void mark_quiet_passes(asection *s, const section_relax_view *view) {
  if (view->quiet[0] && view->has_candidates) set_quiet_in_pass(s, 0);
  if (view->quiet[1]) set_quiet_in_pass(s, 1);
}

// A new link starts with no section marked and no view: what an earlier
// link left on its inputs says nothing of this one.
void forget_earlier_links(const vexa_link_info *info) {
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    const bool elf = vexa_is_elf(input);
    for (asection *s = input->sections; s != nullptr; s = s->next) {
      s->format_flag_2 = s->format_flag_3 = 0;
      if (elf_section_extra *x = elf ? elf_section_extra_of(s) : nullptr) x->relax_view = nullptr;
    }
  }
}

// A candidate position that no relocation has (a section holds at most
// UINT32_MAX of them): the candidate stays as it is in every later trip.
constexpr uint32_t settled_candidate = UINT32_MAX;

section_relax_view *current_view(const asection *section, const elf_section_extra *x) {
  auto *view = static_cast<section_relax_view *>(x->relax_view);
  return view != nullptr && view->section == section ? view : nullptr;
}

// A view with room for `positions` and none filled in, kept on the section.
section_relax_view *new_view(vexa *input, const asection *section, elf_section_extra *x, uint64_t positions,
                             bool with_candidates) {
  auto *view = static_cast<section_relax_view *>(
      vexa_pool_alloc(input, sizeof(section_relax_view) + positions * sizeof(uint32_t)));
  if (view == nullptr) return nullptr;
  view->section = section;
  view->quiet[0] = view->quiet[1] = true;
  view->has_candidates = with_candidates;
  view->foreign_markers = false;
  view->candidates = reinterpret_cast<uint32_t *>(view + 1);
  view->candidate_count = 0;
  view->aligns = view->candidates;
  view->align_count = 0;
  x->relax_view = view;
  return view;
}

// Null when the pool is exhausted or the section holds more relocations
// than the positions can name.
section_relax_view *scan_section(vexa *input, asection *section, elf_section_extra *x, const Elf_Internal_Rela *relocs,
                                 uint64_t count, bool class64, bool pic, bool with_candidates) {
  if (count > UINT32_MAX) {
    vexa_set_error(vexa_err_file_oversized);
    return nullptr;
  }
  // One walk puts the candidates at the front of a working array and the
  // alignments at its back (together at most one per relocation); the
  // view then takes exactly what was found.
  const unsigned rules = with_candidates ? rule_kinds(pic) : 0;
  uint32_t small[256];
  uint32_t *found = small;
  if (count > std::size(small)) {
    found = static_cast<uint32_t *>(vexa_heap_alloc(size_t(count) * sizeof(uint32_t)));
    if (found == nullptr) return nullptr;
  }
  unsigned seen = 0;
  uint64_t candidates = 0, aligns = 0;
  // A candidate is found at the R_RISCV_RELAX that follows it; most
  // relocations are of no kind that needs a look.
  constexpr unsigned looked_at = kind_align | kind_relax | kind_marker;
  auto walk = [&](auto is64) {
    unsigned previous = 0;
#pragma GCC unroll 4
    for (uint64_t i = 0; i < count; ++i) {
      const unsigned kind = kind_of(relocs[i], is64);
      if ((kind & looked_at) != 0) {
        seen |= kind;
        if (kind == kind_align) found[count - 1 - aligns++] = uint32_t(i);
        else if (kind == kind_relax && (previous & rules) != 0) found[candidates++] = uint32_t(i - 1);
      }
      previous = kind;
    }
  };
  if (class64) walk(std::true_type{});
  else walk(std::false_type{});
  section_relax_view *view = new_view(input, section, x, candidates + aligns, with_candidates);
  if (view != nullptr) {
    view->foreign_markers = (seen & kind_marker) != 0;
    std::copy(found, found + candidates, view->candidates);
    view->candidate_count = candidates;
    view->aligns = view->candidates + candidates;
    std::reverse_copy(found + count - aligns, found + count, view->aligns);
    view->align_count = aligns;
  }
  if (found != small) free(found);
  if (view == nullptr) return nullptr;
  view->quiet[0] = view->candidate_count == 0;
  view->quiet[1] = view->align_count == 0;
  return view;
}

// The low bytes of R_RISCV_RELAX and R_RISCV_ALIGN.
constexpr std::array<uint8_t, 256> relaxing_low_bytes = [] {
  std::array<uint8_t, 256> flags{};
  flags[R_RISCV_RELAX & 0xff] = 1;
  flags[R_RISCV_ALIGN & 0xff] = 1;
  return flags;
}();

// Whether a section's relocations, as they lie in the file, hold neither
// R_RISCV_RELAX nor R_RISCV_ALIGN and name only symbols the input has:
// then no pass has work there (no pair may shorten, no padding may
// shrink), and the relocations are left for the final link to decode.
// False whenever unsure (another layout, an unreadable table, a bad
// index), so that the full read runs and reports what it finds.  When
// true, the largest index seen is kept on the section as the reader keeps
// it, and the final link's view of the table takes it from there.
bool file_relocs_never_relax(vexa *input, elf_section_extra *x) {
  // The words are read as host words.
  if (input->target->header_byteorder != vexa_endian_little || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return false;
  const elf_class_ops *ops = elf_class_ops_of(input);
  if (ops->internal_relocs_per_external != 1) return false;
  const bool class64 = ops->elf_class == ELFCLASS64;
  const elf_file_data *elf = elf_data_of(input);
  const uint64_t limit = elf->symtab_hdr.sh_size == 0 ? 1 : elf->symtab_hdr.sh_size / ops->sizeof_sym;
  uint64_t entries = 0, bytes = 0;
  for (const Elf_Internal_Shdr *hdr : {x->rel.hdr, x->rela.hdr}) {
    if (hdr == nullptr || hdr->sh_entsize == 0) continue;
    if (hdr->sh_entsize != ops->rel_bytes && hdr->sh_entsize != ops->rela_bytes) return false;
    entries += hdr->sh_size / hdr->sh_entsize;
    bytes += hdr->sh_size;
  }
  if (entries == 0 || !vexa_table_fits_file(input, bytes)) return false;
  uint64_t largest_of_all = 0;
  for (const Elf_Internal_Shdr *hdr : {x->rel.hdr, x->rela.hdr}) {
    if (hdr == nullptr || hdr->sh_entsize == 0) continue;
    vexa_elf_detail::temporary_bytes raw{};
    if (!vexa_elf_detail::read_temporary(input, hdr->sh_offset, hdr->sh_size, &raw)) return false;
    const size_t count = size_t(hdr->sh_size / hdr->sh_entsize), stride = size_t(hdr->sh_entsize);
    // The r_info word of each entry: the type in its low bits, the symbol
    // index above, so the largest word holds the largest index.  A type is
    // looked at by its low byte: a larger type that shares it with
    // R_RISCV_RELAX or R_RISCV_ALIGN only sends the section to the full read.
    uint64_t largest = 0;
    bool relaxable = false;
    // The usual entry size is a constant step (`fixed`, 0 for another).
    auto look = [&](auto narrow, unsigned at, unsigned type_bits, auto fixed) {
      using word_type = decltype(narrow);
      const size_t step = decltype(fixed)::value != 0 ? decltype(fixed)::value : stride;
      const vexa_byte *info = raw.data + at;
      word_type top = 0;
      uint8_t flagged = 0;
#pragma GCC unroll 16
      for (size_t i = 0; i < count; ++i, info += step) {
        word_type word;
        memcpy(&word, info, sizeof word);
        top = std::max(top, word);
        flagged |= relaxing_low_bytes[uint8_t(word)];
      }
      largest = uint64_t(top) >> type_bits;
      relaxable = flagged != 0;
    };
    using any_step = std::integral_constant<size_t, 0>;
    using rela64_step = std::integral_constant<size_t, vexa_elf_detail::elf64_class::rela_bytes>;
    if (class64 && stride == rela64_step::value) look(uint64_t(0), 8, 32, rela64_step{});
    else if (class64) look(uint64_t(0), 8, 32, any_step{});
    else look(uint32_t(0), 4, 8, any_step{});
    vexa_elf_detail::release_temporary(&raw);
    if (relaxable || largest >= limit) return false;
    largest_of_all = std::max(largest_of_all, largest);
  }
  vexa_elf_detail::note_index_bound(x, largest_of_all);
  return true;
}

}  // namespace

// ---- byte deletion ----

void input_symbol_index::build(vexa *abfd) {
  input = abfd;
  local_runs.clear();
  globals.clear();
  uint64_t local_count = 0;
  if (const Elf_Internal_Sym *syms = local_symbols(abfd, &local_count)) {
    // One look at each symbol's section index.  Indices 1 to
    // SHN_LORESERVE - 1 are kept, also one that names a section the file
    // lacks (no section of the input has it, so no sweep reaches it).
    auto kept = [](unsigned shndx) { return shndx - 1u < SHN_LORESERVE - 1u; };
    bool in_order = true;
    for (uint64_t i = 0; i < local_count;) {
      const unsigned shndx = syms[i].st_shndx;
      uint64_t end = i + 1;
      // Runs are long: four symbols a step, then one.
      while (end + 4 <= local_count && syms[end].st_shndx == shndx && syms[end + 1].st_shndx == shndx &&
             syms[end + 2].st_shndx == shndx && syms[end + 3].st_shndx == shndx)
        end += 4;
      while (end < local_count && syms[end].st_shndx == shndx) ++end;
      if (kept(shndx)) {
        if (!local_runs.empty() && local_runs.back().shndx > shndx) in_order = false;
        local_runs.push_back({shndx, uint32_t(i), uint32_t(end)});
      }
      i = end;
    }
    // Runs of one section stay in symbol order.
    if (!in_order)
      std::stable_sort(local_runs.begin(), local_runs.end(),
                       [](const local_run &a, const local_run &b) { return a.shndx < b.shndx; });
  }
  elf_file_data *elf = elf_data_of(abfd);
  if (elf->symbol_entries != nullptr && elf->symtab_hdr.sh_entsize != 0) {
    uint64_t total = elf->symtab_hdr.sh_size / elf->symtab_hdr.sh_entsize;
    for (uint64_t i = 0; i + local_count < total; ++i) {
      elf_link_hash_entry *h = elf->symbol_entries[i];
      if (h == nullptr || (h->base.kind != vexa_linksym_defined && h->base.kind != vexa_linksym_defined_weak))
        continue;
      const asection *s = h->base.u.def.section;
      if (s != nullptr && s->owner == abfd) globals.push_back({s->id, h});
    }
  }
  // An entry named twice (versions, wrapping) is adjusted once.
  std::sort(globals.begin(), globals.end());
  globals.erase(std::unique(globals.begin(), globals.end()), globals.end());
}

namespace {

// Moves `n` bytes from `from` down to `to` (to < from): the short moves
// between two deletions, most of them, take a few word loads and stores
// (all loads before the stores, so an overlap does no harm).
void move_down(vexa_byte *to, const vexa_byte *from, uint64_t n) {
  auto both_ends = [&](auto word) {
    decltype(word) head, tail;
    memcpy(&head, from, sizeof head);
    memcpy(&tail, from + n - sizeof tail, sizeof tail);
    memcpy(to, &head, sizeof head);
    memcpy(to + n - sizeof tail, &tail, sizeof tail);
  };
  if (n > 16) {
    memmove(to, from, n);
  } else if (n >= 8) {
    both_ends(uint64_t(0));
  } else if (n >= 4) {
    both_ends(uint32_t(0));
  } else if (n != 0) {
    const vexa_byte first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

}  // namespace

void riscv_delete_marked_bytes(vexa *input, asection *section, Elf_Internal_Rela *relocs, uint64_t count,
                               bool class64, input_symbol_index &symbols, const uint32_t *marked,
                               uint64_t marked_count) {
  // A range's `bytes` is its length until the ranges are settled, then
  // the bytes deleted by the ranges before it.
  struct range {
    uint64_t start;
    uint64_t bytes;
  };
  std::vector<range> ranges;
  ranges.reserve(size_t(marked != nullptr ? marked_count : 0) + 1);
  // The rules mark in relocation order, which is nearly always offset order.
  bool in_order = true;
  auto take = [&](Elf_Internal_Rela &r) {
    if (!ranges.empty() && r.r_offset < ranges.back().start) in_order = false;
    ranges.push_back({r.r_offset, uint64_t(r.r_addend)});
    r.r_info = reloc_info(0, R_RISCV_NONE, class64);
  };
  if (marked != nullptr) {
    for (uint64_t k = 0; k < marked_count; ++k) take(relocs[marked[k]]);
  } else {
    for (uint64_t i = 0; i < count; ++i)
      if (reloc_type(relocs[i], class64) == R_RISCV_DELETE_BYTES) take(relocs[i]);
  }
  if (ranges.empty()) return;
  if (!in_order)
    std::stable_sort(ranges.begin(), ranges.end(), [](const range &a, const range &b) { return a.start < b.start; });
  // Only a malformed input overlaps ranges or reaches past the end: keep
  // every range inside the section and apart from the one before it.
  const uint64_t old_size = section->size;
  uint64_t covered = 0;
  size_t kept_count = 0;
  for (range r : ranges) {
    uint64_t start = std::max(r.start, covered);
    uint64_t end = r.start + std::min(r.bytes, old_size >= r.start ? old_size - r.start : 0);
    if (r.start > old_size || end <= start) continue;
    ranges[kept_count++] = {start, end - start};
    covered = end;
  }
  if (kept_count == 0) return;
  ranges.resize(kept_count);
  vexa_byte *contents = elf_section_extra_of(section)->own_header.contents;
  uint64_t total = 0;
  for (size_t k = 0; k < kept_count; ++k) {
    const range r = ranges[k];
    if (contents != nullptr) {
      const uint64_t from = r.start + r.bytes;
      const uint64_t to = k + 1 < kept_count ? ranges[k + 1].start : old_size;
      move_down(contents + (r.start - total), contents + from, to - from);
    }
    ranges[k].bytes = total;
    total += r.bytes;
  }
  // Past every offset: the forward search needs no bound.
  ranges.push_back({UINT64_MAX, total});
  // The map reports the size the section had before any pass shrank it.
  if (section->rawsize == 0) section->rawsize = old_size;
  section->size = old_size - total;

  if (symbols.input != input) symbols.build(input);
  uint64_t local_count = 0;
  Elf_Internal_Sym *locals = local_symbols(input, &local_count);
  const unsigned shndx = locals != nullptr ? vexa_elf_section_index(input, section) : 0;
  auto first_run = std::lower_bound(symbols.local_runs.begin(), symbols.local_runs.end(), shndx,
                                    [](const input_symbol_index::local_run &r, unsigned k) { return r.shndx < k; });
  auto end_run = first_run;
  uint64_t section_locals = 0;
  for (; shndx != 0 && end_run != symbols.local_runs.end() && end_run->shndx == shndx; ++end_run)
    section_locals += end_run->end - end_run->first;
  auto first_global = std::lower_bound(symbols.globals.begin(), symbols.globals.end(),
                                       std::make_pair(section->id, static_cast<elf_link_hash_entry *>(nullptr)));

  // Moves the symbols of the section by `shift`, which gives the bytes
  // deleted strictly before an offset of at most old_size.
  auto move_symbols = [&](auto &&shift) {
    // Most labels have no size: their end needs no look.
    auto adjust = [&](uint64_t &value, uint64_t &size) {
      const uint64_t v = value;
      if (v > old_size) return;
      const uint64_t before = shift(v);
      value = v - before;
      if (size != 0) {
        const uint64_t end = v + size;
        if (end <= old_size && end > v) size -= shift(end) - before;
      }
    };
    for (auto run = first_run; run != end_run; ++run)
      for (uint32_t at = run->first; at < run->end; ++at) adjust(locals[at].st_value, locals[at].st_size);
    for (auto at = first_global; at != symbols.globals.end() && at->first == section->id; ++at) {
      elf_link_hash_entry *h = at->second;
      uint64_t value = h->base.u.def.value, size = h->symbol_size;
      adjust(value, size);
      h->base.u.def.value = value;
      h->symbol_size = size;
    }
  };

  // Relocations come in increasing order, nearly always: the bytes deleted
  // before an offset stay the same up to the next range's start, so a
  // cursor keeps that span and moves on only past it (forward, or by a
  // search for a step back).
  const range *const table = ranges.data();
  struct cursor {
    const range *table, *at;
    uint64_t limit;              // the span ends here at the latest
    uint64_t low, high, before;  // offsets in [low, high] lose `before`
    void move_to(uint64_t offset) {
      if (offset > high)
        while (at->start < offset) ++at;
      else
        at = std::lower_bound(table, at, offset, [](const range &r, uint64_t o) { return r.start < o; });
      low = at == table ? 0 : at[-1].start + 1;
      high = std::min(at->start, limit);
      before = at->bytes;
    }
    uint64_t operator()(uint64_t offset) {
      if (offset < low || offset > high) [[unlikely]] move_to(offset);
      return before;
    }
  };
  // Every kept range starts before old_size; a relocation at old_size or
  // past it stays, and the span stops short of it.
  cursor shift{table, table, old_size - 1, 0, std::min(table->start, old_size - 1), table->bytes};
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t offset = relocs[i].r_offset;
    if (offset < shift.low || offset > shift.high) [[unlikely]] {
      if (offset >= old_size) continue;
      shift.move_to(offset);
    }
    relocs[i].r_offset = offset - shift.before;
  }
  // Labels are listed in no useful order: when there are more of them than
  // 8-byte blocks in the section, each is looked up from its block.  A
  // block where no range starts before its last byte loses the same bytes
  // throughout, and its entry holds them; another's entry names its first
  // range (deletions are seldom shorter than 2 bytes, so few more starts
  // lie before the offset).
  constexpr unsigned block_bits = 3;
  constexpr uint32_t names_range = uint32_t(1) << 31;
  const uint64_t blocks = (old_size >> block_bits) + 1;
  if (total < names_range && blocks <= section_locals) {
    std::vector<uint32_t> block_shift(static_cast<size_t>(blocks));
    uint32_t k = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
      const uint64_t first = b << block_bits, last = first + (uint64_t(1) << block_bits) - 1;
      while (table[k].start < first) ++k;
      block_shift[size_t(b)] = table[k].start >= last ? uint32_t(table[k].bytes) : names_range | k;
    }
    move_symbols([&](uint64_t offset) -> uint64_t {
      const uint32_t entry = block_shift[size_t(offset >> block_bits)];
      if ((entry & names_range) == 0) return entry;
      uint32_t k = entry & ~names_range;
      while (table[k].start < offset) ++k;
      return table[k].bytes;
    });
    return;
  }
  move_symbols(shift);
}

}  // namespace vexa_riscv_relax

using namespace vexa_riscv_relax;

namespace {

// The locals of a little-endian ELF64 table on a little-endian host with
// no extended section indices, decoded straight from the file's records:
// the general reader does the same field by field.  False, with nothing
// reported, when the table is not of that kind or a record needs an
// extended index (the general reader then reports it).
bool decode_plain_locals(vexa *input, const Elf_Internal_Shdr &symtab, uint64_t count, Elf_Internal_Sym *out) {
  static_assert(offsetof(Elf_Internal_Sym, st_size) == offsetof(Elf_Internal_Sym, st_value) + 8);
  constexpr uint64_t record = 24;
  const elf_file_data *elf = elf_data_of(input);
  if (std::endian::native != std::endian::little || input->target->header_byteorder != vexa_endian_little ||
      elf_class_ops_of(input)->elf_class != ELFCLASS64 || elf_class_ops_of(input)->sizeof_sym != record ||
      elf->symtab_shndx_list != nullptr || count > UINT64_MAX / record ||
      symtab.sh_offset > UINT64_MAX - count * record)
    return false;
  vexa_elf_detail::temporary_bytes raw{};
  // A failed read fails the same way again in the general reader, which
  // then reports it.
  if (!vexa_elf_detail::read_temporary(input, symtab.sh_offset, count * record, &raw)) return false;
  // The record's last 16 bytes hold st_name with its high half clear, then
  // st_info, st_other, a clear st_target_internal and padding, and
  // st_shndx: the file's first eight bytes spread out.
  static_assert(offsetof(Elf_Internal_Sym, st_name) == 16 && offsetof(Elf_Internal_Sym, st_info) == 24 &&
                offsetof(Elf_Internal_Sym, st_other) == 25 && offsetof(Elf_Internal_Sym, st_target_internal) == 26 &&
                offsetof(Elf_Internal_Sym, st_shndx) == 28 && sizeof(Elf_Internal_Sym) == 32);
  const vexa_byte *p = raw.data;
  bool plain = true;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
#endif
#pragma GCC unroll 16
  for (uint64_t i = 0; i < count; ++i, p += record) {
    auto *sym = reinterpret_cast<vexa_byte *>(out + i);
#if defined(__SSE2__)
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sym), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)));
    // Each 16-bit piece widened, then st_name's two halves brought together.
    const __m128i widened = _mm_unpacklo_epi16(head, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(sym + 16), _mm_shufflelo_epi16(widened, _MM_SHUFFLE(3, 1, 2, 0)));
#else
    uint64_t head;
    memcpy(&head, p, 8);
    memcpy(sym, p + 8, 16);
    const uint64_t name = uint32_t(head), rest = ((head >> 32) & 0xffff) | ((head >> 48) << 32);
    memcpy(sym + 16, &name, 8);
    memcpy(sym + 24, &rest, 8);
#endif
    // The reserved indices: few records have one.
    if (p[7] == 0xff) [[unlikely]] {
      uint32_t &shndx = out[i].st_shndx;
      if (shndx == SHN_XINDEX_EXTERNAL) {
        plain = false;
        break;
      }
      if (shndx >= SHN_LORESERVE_EXTERNAL) shndx += 0xffff0000u;
    }
  }
  vexa_elf_detail::release_temporary(&raw);
  return plain;
}

// The first ask of an input's locals: decoded into its pool.
[[gnu::noinline]] Elf_Internal_Sym *decode_input_locals(vexa *input, Elf_Internal_Shdr &symtab, uint64_t *count) {
  // A table larger than its file is corrupt: nothing to allocate for it.
  if (!vexa_bytes_are_there(input, symtab.sh_offset, *count * symtab.sh_entsize)) {
    *count = 0;
    return nullptr;
  }
  auto *syms = static_cast<Elf_Internal_Sym *>(vexa_pool_alloc(input, *count * sizeof(Elf_Internal_Sym)));
  // An unreadable table holds no locals: callers index by the count.
  if (syms == nullptr) {
    *count = 0;
    return nullptr;
  }
  if (!decode_plain_locals(input, symtab, *count, syms) &&
      vexa_elf_get_elf_syms(input, &symtab, *count, 0, syms, nullptr, nullptr) == nullptr) {
    vexa_pool_release_to(input, syms);
    *count = 0;
    return nullptr;
  }
  symtab.contents = reinterpret_cast<vexa_byte *>(syms);
  return syms;
}

}  // namespace

// Kept on the symbol table header (in the input's pool) so that the final
// link sees the values the sweep moved. Asked many times; only the first
// ask decodes them.
Elf_Internal_Sym *vexa_riscv_input_local_symbols(vexa *input, uint64_t *count) {
  Elf_Internal_Shdr &symtab = elf_data_of(input)->symtab_hdr;
  uint64_t total = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  *count = std::min<uint64_t>(symtab.sh_info, total);
  if (*count == 0) return nullptr;
  if (symtab.contents != nullptr) return reinterpret_cast<Elf_Internal_Sym *>(symtab.contents);
  return decode_input_locals(input, symtab, count);
}

namespace {

// The part of a driver call past the quick exits, kept apart so that the
// many calls with nothing to do stay cheap; made for the input's class, so
// that each look at a relocation type or symbol index is a plain mask.
template <bool class64>
[[gnu::noinline]] bool relax_section(vexa *input, asection *section, vexa_link_info *info,
                                     riscv_link_symbol_table *htab, elf_section_extra *x, section_relax_view *view,
                                     bool *again) {
  const unsigned pass = info->relax_pass;
  if (htab->relax_max_align == -1) htab->relax_max_align = largest_output_alignment(info->output);
  Elf_Internal_Rela *relocs = x->cached_relocs;
  // Debugging sections hold most relocations of a -g link and nothing to
  // relax: their relocations are looked at where they lie, not decoded.
  if (relocs == nullptr && view == nullptr && file_relocs_never_relax(input, x)) {
    section_relax_view *made = new_view(input, section, x, 0, !disables_target_optimisations(info));
    if (made != nullptr) mark_quiet_passes(section, made);
    return made != nullptr;
  }
  bool heap_relocs = false;
  if (relocs == nullptr) {
    relocs = vexa_elf_link_read_internal_relocs(input, info, section, nullptr, nullptr, info->keep_memory);
    if (relocs == nullptr) return false;
    heap_relocs = x->cached_relocs != relocs;
  }

  const uint64_t count = section->reloc_count;
  const bool pic = vexa_link_pic(info);
  if (view == nullptr) {
    view = scan_section(input, section, x, relocs, count, class64, pic, !disables_target_optimisations(info));
    if (view != nullptr) mark_quiet_passes(section, view);
    if (view == nullptr || (pass < 2 && view->quiet[pass])) {
      if (heap_relocs) free(relocs);
      return view != nullptr;
    }
  }
  relax_context cx{};
  cx.input = input;
  cx.section = section;
  cx.info = info;
  cx.htab = htab;
  cx.class64 = class64;
  cx.rvc = (elf_data_of(input)->ehdr.e_flags & 1) != 0;
  cx.pic = pic;
  cx.section_size = section->size;
  cx.section_address = output_address(section);
  riscv_pcgp_relocs pcgp;
  cx.pcgp = &pcgp;
  // Each %pcrel_lo may add its AUIPC's offset.
  if (pass == 0 && !pic) pcgp.lo.expect(view->candidate_count);

  Elf_Internal_Sym *locals = nullptr;
  uint64_t local_count = 0;
  symbol_view symbols{};
  bool prepared = false;
  bool ok = true;
  // Where the rules made deletion markers, in relocation order: a rule
  // makes at most one, so the first one sizes the list for them all.
  std::vector<uint32_t> marked;
  auto note_marker = [&](uint64_t i) {
    if (marked.empty()) marked.reserve(size_t(pass == 0 ? view->candidate_count : view->align_count));
    marked.push_back(uint32_t(i));
  };
  // The contents, the relocations (cached on the section from here on) and
  // the local symbols, once a rule is about to run.
  auto prepare = [&]() {
    if (prepared) return true;
    cx.contents = section_contents(input, section);
    if (cx.contents == nullptr) return false;
    if (heap_relocs) {
      size_t bytes = size_t(count) * sizeof(Elf_Internal_Rela);
      auto *kept = static_cast<Elf_Internal_Rela *>(vexa_pool_alloc(input, bytes));
      if (kept == nullptr) return false;
      memcpy(kept, relocs, bytes);
      free(relocs);
      relocs = kept;
      heap_relocs = false;
    }
    x->cached_relocs = relocs;
    elf_file_data *elf = elf_data_of(input);
    if (elf->symtab_hdr.sh_info != 0 && elf->symtab_hdr.sh_entsize != 0) {
      locals = local_symbols(input, &local_count);
      if (locals == nullptr) return false;
    }
    symbols = symbol_view_of(input, locals, local_count, htab, pic);
    prepared = true;
    return true;
  };

  if (pass == 0) {
    // Only the pairs the scan found can be shortened; they are tried in
    // relocation order, as a walk over all the relocations would.
    int candidates_in_offset_order = -1;  // not yet known
    // The rules leave the count be.
    const uint64_t candidate_count = view->candidate_count;
    for (uint64_t k = 0; ok && k < candidate_count; ++k) {
      uint64_t i = view->candidates[k];
      Elf_Internal_Rela *rel = &relocs[i];
      unsigned type = reloc_type(*rel, class64);
      relax_rule rule = nullptr;
      bool weak_counts = false;
      switch (type) {
        case R_RISCV_CALL:
        case R_RISCV_CALL_PLT:
          rule = riscv_relax_call_site;
          break;
        case R_RISCV_HI20:
        case R_RISCV_LO12_I:
        case R_RISCV_LO12_S:
          rule = _vexa_riscv_relax_lui;
          weak_counts = true;
          break;
        case R_RISCV_TPREL_HI20:
        case R_RISCV_TPREL_LO12_I:
        case R_RISCV_TPREL_LO12_S:
        case R_RISCV_TPREL_ADD:
          rule = _vexa_riscv_relax_tls_le;
          break;
        case R_RISCV_PCREL_HI20:
        case R_RISCV_PCREL_LO12_I:
        case R_RISCV_PCREL_LO12_S:
          if (!cx.pic) rule = _vexa_riscv_relax_pc;
          weak_counts = true;
          break;
        default:
          break;
      }
      if (rule == nullptr || !candidate_has_relax(relocs, count, i, class64)) continue;
      if (!prepared && !prepare()) {
        ok = false;
        break;
      }
      rel = &relocs[i];
      // A %pcrel_lo whose AUIPC lies before it, with the candidates in
      // offset order, names no AUIPC still to be tried in this call: when
      // its own was not relaxed it would only note an offset no rule looks
      // up.  (One outside the section goes to the rule, which reports it.)
      if ((type == R_RISCV_PCREL_LO12_I || type == R_RISCV_PCREL_LO12_S) && rel->r_offset <= cx.section_size &&
          4 <= cx.section_size - rel->r_offset) {
        if (candidates_in_offset_order < 0) {
          // Settled AUIPCs, all before this one, are left out.
          candidates_in_offset_order = 1;
          uint64_t previous = 0;
          for (uint64_t j = 0; j < view->candidate_count; ++j) {
            if (view->candidates[j] == settled_candidate) continue;
            const uint64_t offset = relocs[view->candidates[j]].r_offset;
            if (offset < previous) {
              candidates_in_offset_order = 0;
              break;
            }
            previous = offset;
          }
        }
        uint64_t hi_offset;
        if (candidates_in_offset_order == 1 &&
            local_pcrel_lo_names(input, section, *rel, class64, symbols, &hi_offset) && hi_offset < rel->r_offset &&
            (pcgp.hi.empty() || pcgp.hi.find(hi_offset) == pcgp.hi.end()))
          continue;
      }
      Elf_Internal_Rela *relax = &relocs[i + 1];
      reloc_target t = target_of(input, section, info, *rel, class64, symbols, weak_counts);
      if (t.skip) continue;
      relax_candidate c{rel, relax, t.section, t.value, uint64_t(htab->relax_max_align), t.reserve,
                        t.undefined_weak};
      if (!rule(cx, c, again)) ok = false;
      if (reloc_type(*rel, class64) == R_RISCV_DELETE_BYTES) note_marker(i);
      if (reloc_type(*relax, class64) == R_RISCV_DELETE_BYTES) note_marker(i + 1);
      // The target's section never changes: such an AUIPC is not tried again.
      if (type == R_RISCV_PCREL_HI20 && pcrel_target_stays(t.section, t.undefined_weak))
        view->candidates[k] = settled_candidate;
    }
  } else {
    // Alignment in offset order, each seeing the padding already released
    // before it in this call.
    std::vector<uint32_t> aligns(view->aligns, view->aligns + view->align_count);
    auto by_offset = [&](uint32_t a, uint32_t b) { return relocs[a].r_offset < relocs[b].r_offset; };
    if (!std::is_sorted(aligns.begin(), aligns.end(), by_offset))
      std::stable_sort(aligns.begin(), aligns.end(), by_offset);
    uint64_t released = 0;
    for (uint64_t i : aligns) {
      if (reloc_type(relocs[i], class64) != R_RISCV_ALIGN) continue;
      if (!prepared && !prepare()) {
        ok = false;
        break;
      }
      Elf_Internal_Rela *rel = &relocs[i];
      reloc_target t = target_of(input, section, info, *rel, class64, symbols, false);
      if (t.skip) continue;
      relax_candidate c{rel, nullptr, t.section, t.value - released, uint64_t(htab->relax_max_align), t.reserve,
                        false};
      if (!riscv_relax_alignment(cx, c, again)) {
        ok = false;
        break;
      }
      if (reloc_type(*rel, class64) == R_RISCV_DELETE_BYTES) {
        released += uint64_t(rel->r_addend);
        note_marker(i);
      }
    }
    std::sort(marked.begin(), marked.end());
  }

  // Without a marker the sweep has nothing to do: the input's symbol index
  // is not even looked up.
  if (ok && prepared && (view->foreign_markers || !marked.empty()))
    riscv_delete_marked_bytes(input, section, relocs, count, class64, htab->relax_state->symbols[input],
                              view->foreign_markers ? nullptr : marked.data(), marked.size());
  if (ok && pass == 0) {
    // What the rules turned into something else, or settled for good,
    // leaves the view.
    uint64_t kept = 0, pcrel_his = 0;
    for (uint64_t k = 0; k < view->candidate_count; ++k) {
      const uint32_t i = view->candidates[k];
      if (i == settled_candidate || !may_shorten(relocs, count, i, class64, pic)) continue;
      view->candidates[kept++] = i;
      pcrel_his += reloc_type(relocs[i], class64) == R_RISCV_PCREL_HI20;
    }
    // A %pcrel_lo changes only with an AUIPC relaxed in the same call:
    // without one left to try, none of them will.
    if (pcrel_his == 0) {
      uint64_t others = 0;
      for (uint64_t k = 0; k < kept; ++k) {
        const unsigned type = reloc_type(relocs[view->candidates[k]], class64);
        if (type != R_RISCV_PCREL_LO12_I && type != R_RISCV_PCREL_LO12_S) view->candidates[others++] = view->candidates[k];
      }
      kept = others;
    }
    view->candidate_count = kept;
    view->quiet[0] = kept == 0;
  }
  if (ok && !prepared && pass == 1) view->quiet[1] = true;
  if (heap_relocs) free(relocs);
  return ok;
}

}  // namespace

namespace {

// The driver call past its quick exits.
[[gnu::noinline]] bool relax_section_call(vexa *input, asection *section, vexa_link_info *info, bool *again) {
  const flagword needed = VEXA_SEC_RELOC | VEXA_SEC_HAS_CONTENTS;
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  if (htab == nullptr) return true;
  const unsigned pass = info->relax_pass;
  // After a refused relocation the output is not kept: nothing to shorten.
  if (vexa_link_relocatable(info) || htab->scan_failed || !is_riscv_input(input) ||
      alignment_relaxed(section) || section->reloc_count == 0 || (section->flags & needed) != needed ||
      (info->relax_pass == 0 && disables_target_optimisations(info)) ||
      (htab->data_segment_phase != nullptr && *htab->data_segment_phase == 4))
    return true;
  elf_section_extra *x = elf_section_extra_of(section);
  if (x == nullptr) return true;

  if (htab->relax_state == nullptr || htab->relax_max_align == -1) {
    if (htab->relax_state == nullptr) htab->relax_state = new (std::nothrow) riscv_relax_link_state;
    if (htab->relax_state == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      return false;
    }
    htab->relax_state->first_section = section;
    htab->relax_state->symbols.clear();
    forget_earlier_links(info);
  } else if (htab->relax_state->first_section == section) {
    htab->gp_max_align = -1;
  }
  section_relax_view *view = current_view(section, x);
  // A view made under --no-relax knows no candidates: pass 0 scans again.
  if (view != nullptr && pass == 0 && !view->has_candidates) view = nullptr;
  if (view != nullptr && pass < 2 && view->quiet[pass]) {
    set_quiet_in_pass(section, pass);
    return true;
  }
  if (elf_class_ops_of(input)->elf_class == ELFCLASS64)
    return relax_section<true>(input, section, info, htab, x, view, again);
  return relax_section<false>(input, section, info, htab, x, view, again);
}

}  // namespace

bool vexa_riscv_relax_section_pass(vexa *input, asection *section, vexa_link_info *info, bool *again) {
  *again = false;
  // Most sections of a large link (all its orphans) have no relocations:
  // they leave at once, as every later check would send them.
  if (section->reloc_count == 0) return true;
  // A section this link found nothing more in for the pass, most of those
  // with relocations: every check that follows would end the call the same
  // way, and it is not the first section, whose call starts each trip
  // afresh.
  const unsigned pass = info->relax_pass;
  if (pass < 2 && quiet_in_pass(section, pass)) {
    const riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
    if (htab != nullptr && htab->relax_state != nullptr && htab->relax_state->first_section != section &&
        htab->relax_max_align != -1)
      return true;
  }
  // Most other sections have nothing to relax: they leave before the table
  // is looked up.
  const flagword needed = VEXA_SEC_RELOC | VEXA_SEC_HAS_CONTENTS;
  if ((section->flags & needed) != needed || alignment_relaxed(section)) return true;
  return relax_section_call(input, section, info, again);
}
