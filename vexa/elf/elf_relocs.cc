// Reading ELF relocations into a section's canonical relocation array.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_reloc.h"
#include "vexa/elf/elf_reloc_writer.h"

using namespace vexa_elf_detail;

namespace {

// The entries of one REL or RELA table, decoded in order into records.
template <class C>
class reloc_entries {
 public:
  reloc_entries(vexa *abfd, asection *section, asymbol **symbols, bool dynamic)
      : abfd_(abfd), section_(section), symbols_(symbols),
        limit_(dynamic ? abfd->dynsymcount : abfd->symcount),
        vma_adjust_(!dynamic && (abfd->flags & (EXEC_P | DYNAMIC)) != 0 ? section->vma : 0) {}
  ~reloc_entries() { release_temporary(&bytes_); }
  reloc_entries(const reloc_entries &) = delete;
  reloc_entries &operator=(const reloc_entries &) = delete;

  bool open(const Elf_Internal_Shdr *hdr, size_t count) {
    if (!read_temporary(abfd_, hdr->sh_offset, hdr->sh_size, &bytes_)) return false;
    // The entry size comes from the file: one the class does not have is a
    // format error, not a fault of ours.
    entsize_ = hdr->sh_entsize;
    is_rela_ = entsize_ == C::rela_bytes;
    if (!is_rela_ && entsize_ != C::rel_bytes) {
      vexa_set_error(vexa_err_format_mismatch);
      return false;
    }
    swap_ = byte_reader::swaps(abfd_->target->header_byteorder);
    const elf_backend_data *backend = elf_backend_of(abfd_);
    auto first = is_rela_ ? backend->rela_to_howto : backend->rel_to_howto;
    auto second = is_rela_ ? backend->rel_to_howto : backend->rela_to_howto;
    hook_ = first != nullptr ? first : second;
    cache_howtos_ = elf_class_ops_of(abfd_)->address_bits == C::bits;
    for (const reloc_howto_type *&howto : howtos_) howto = nullptr;
    if (count > hdr->sh_size / entsize_) {
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    count_ = count;
    rewind();
    return true;
  }
  void rewind() { index_ = 0; }
  size_t count() const { return count_; }
  bool is_rela() const { return is_rela_; }
  bool swaps() const { return swap_; }
  uint64_t entry_size() const { return entsize_; }
  const vexa_byte *entries() const { return bytes_.data; }
  // The howto decoded for `type`, when types are cached and it was met.
  const reloc_howto_type *howto_of_type(uint64_t type) const {
    return cache_howtos_ && type < std::size(howtos_) ? howtos_[type] : nullptr;
  }
  // Entry i into `relent`, as next() decodes it.
  bool decode(size_t i, arelent *relent) {
    index_ = i;
    return next(relent, false);
  }

  // The r_offset and the addend (0 in a REL table) of the entry at p.
  [[gnu::always_inline]] static void read_fields(const vexa_byte *p, bool swap, bool rela, uint64_t *offset,
                                                 int64_t *addend) {
    constexpr unsigned word = C::word_bytes;
    *offset = byte_reader::decode_field<word>(p, swap);
    *addend = 0;
    if (rela) {
      if constexpr (word == 8)
        *addend = (int64_t)byte_reader::decode_field<8>(p + 2 * word, swap);
      else
        *addend = (int32_t)(uint32_t)byte_reader::decode_field<4>(p + 2 * word, swap);
    }
  }
  // What next() takes from an entry's offset to give its address.
  vexa_vma vma_adjust() const { return vma_adjust_; }
  // The howtos met so far by type (howto_slots of them), null when types
  // are not cached; decoding an entry fills its slot.
  static constexpr size_t howto_slots = 256;
  const reloc_howto_type *const *howto_cache() const { return cache_howtos_ ? howtos_ : nullptr; }

  // The symbol index of entry i.
  uint64_t symbol_at(size_t i) const {
    return C::r_sym(byte_reader::decode_field<C::word_bytes>(bytes_.data + i * entsize_ + C::word_bytes, swap_));
  }

  // next() for every entry from the first, for its checks and their
  // messages only: an entry of a type already decoded needs no more than
  // its symbol index checked. The table's constants are held in locals, as
  // this runs once per relocation.
  bool check_all(arelent *scratch) {
    const vexa_byte *info_at = bytes_.data + C::word_bytes;
    const uint64_t entsize = entsize_;
    const bool swap = swap_;
    const bool cache = cache_howtos_;
    const bool indexed = symbols_ != nullptr;
    const uint64_t limit = limit_;
    const size_t count = count_;
    for (size_t at = 0; at < count; ++at, info_at += entsize) {
      uint64_t info = byte_reader::decode_field<C::word_bytes>(info_at, swap);
      uint64_t type = C::bits == 64 ? vexa_elf64_r_type(info) : vexa_elf32_r_type(info);
      if (!cache || type >= std::size(howtos_) || howtos_[type] == nullptr) {
        index_ = at;
        if (!next(scratch, true)) return false;
        continue;
      }
      uint64_t index = C::r_sym(info);
      if (index != 0 && indexed && index > limit) {
        _vexa_emit_error_message("%pB(%pA): relocation %d has invalid symbol index %ld", abfd_, section_, (int)at,
                                 (long)index);
        vexa_set_error(vexa_err_value_invalid);
      }
    }
    index_ = count;
    return true;
  }

  // The next entry; `report` says whether a bad symbol index is reported
  // (a second walk over the same entries keeps quiet).
  [[gnu::always_inline]] bool next(arelent *relent, bool report) {
    // open() saw that the table holds count() entries.
    VEXA_ASSERT(index_ < count_);
    // The members are read before anything is stored through `relent`,
    // which the compiler cannot tell apart from them.
    size_t at = index_++;
    const vexa_byte *p = bytes_.data + at * entsize_;
    bool swap = swap_;
    asymbol **symbols = symbols_;
    constexpr unsigned word = C::word_bytes;
    uint64_t info = byte_reader::decode_field<word>(p + word, swap);
    uint64_t offset;
    int64_t addend;
    read_fields(p, swap, is_rela_, &offset, &addend);
    uint64_t index = C::r_sym(info);
    asymbol **slot;
    if (index == 0 || symbols == nullptr) {
      slot = &vexa_abs_section_ptr->symbol;
    } else if (index > limit_) {
      if (report) {
        _vexa_emit_error_message("%pB(%pA): relocation %d has invalid symbol index %ld", abfd_, section_, (int)at,
                                 (long)index);
        vexa_set_error(vexa_err_value_invalid);
      }
      slot = &vexa_abs_section_ptr->symbol;
    } else {
      slot = &symbols[index - 1];
    }
    // A backend's decoder gives the howto of an entry from its type alone:
    // each type is decoded once per table, so that its messages, if any,
    // are those of its first entry.
    uint64_t type = C::bits == 64 ? vexa_elf64_r_type(info) : vexa_elf32_r_type(info);
    bool cached = cache_howtos_ && type < std::size(howtos_);
    const reloc_howto_type *howto = cached ? howtos_[type] : nullptr;
    relent->address = offset - vma_adjust_;
    relent->symbol = slot;
    relent->addend = (vexa_vma)addend;
    relent->howto = howto;
    if (howto != nullptr) return true;
    Elf_Internal_Rela rela;
    rela.r_offset = offset;
    rela.r_info = info;
    rela.r_addend = addend;
    if (hook_ == nullptr || !hook_(abfd_, relent, &rela) || relent->howto == nullptr) return false;
    if (cached) howtos_[type] = relent->howto;
    return true;
  }

 private:
  vexa *abfd_;
  asection *section_;
  asymbol **symbols_;
  unsigned limit_;
  // Executables' entries hold addresses, not offsets in the section.
  vexa_vma vma_adjust_;
  temporary_bytes bytes_{};
  bool swap_ = false;
  // The backend's decoder of the table's kind, or of the other kind when
  // it has none of its own.
  bool (*hook_)(vexa *, arelent *, Elf_Internal_Rela *) = nullptr;
  // The howtos the decoder gave, by type, when types are read as it reads them.
  bool cache_howtos_ = false;
  const reloc_howto_type *howtos_[howto_slots];
  uint64_t entsize_ = 0;
  bool is_rela_ = false;
  size_t count_ = 0;
  size_t index_ = 0;
};

template <class C>
bool read_reloc_section(vexa *abfd, asection *section, const Elf_Internal_Shdr *hdr, size_t count,
                        arelent *relents, asymbol **symbols, bool dynamic) {
  reloc_entries<C> entries(abfd, section, symbols, dynamic);
  if (!entries.open(hdr, count)) return false;
  for (size_t i = 0; i < count; ++i)
    if (!entries.next(&relents[i], true)) return false;
  return true;
}

uint64_t entries_of(const Elf_Internal_Shdr *hdr) {
  if (hdr == nullptr || hdr->sh_entsize == 0) return 0;
  return hdr->sh_size / hdr->sh_entsize;
}

// A section's REL and RELA tables, checked against its relocation count
// and against the file's size before anything is allocated for them.
struct reloc_tables {
  const Elf_Internal_Shdr *rel_hdr = nullptr;
  const Elf_Internal_Shdr *rela_hdr = nullptr;
  uint64_t rel_count = 0, rela_count = 0;
  bool present = false;  // false: the section has nothing to read
};

template <class C>
bool locate_reloc_tables(vexa *abfd, asection *section, bool dynamic, reloc_tables *t) {
  elf_section_extra *extra = elf_section_extra_of(section);
  if (!dynamic) {
    if ((section->flags & VEXA_SEC_RELOC) == 0 || section->reloc_count == 0) return true;
    t->rel_hdr = extra->rel.hdr;
    t->rela_hdr = extra->rela.hdr;
    t->rel_count = entries_of(t->rel_hdr);
    t->rela_count = entries_of(t->rela_hdr);
    if (t->rel_count + t->rela_count != section->reloc_count) return false;
    VEXA_ASSERT((t->rel_hdr != nullptr && (file_ptr)t->rel_hdr->sh_offset == section->rel_filepos) ||
                (t->rela_hdr != nullptr && (file_ptr)t->rela_hdr->sh_offset == section->rel_filepos));
  } else {
    if (section->size == 0) return true;
    t->rel_hdr = &extra->own_header;
    t->rel_count = entries_of(t->rel_hdr);
  }
  t->present = true;
  if (t->rel_count + t->rela_count > SIZE_MAX / sizeof(arelent)) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  // The entries must be in the file before their records are allocated,
  // also when the file's size cannot be told.
  vexa_file_bound bound = vexa_readable_bound(abfd);
  uint64_t bytes;
  bool sum_fits = add_fits(t->rel_hdr != nullptr ? t->rel_hdr->sh_size : 0,
                           t->rela_hdr != nullptr ? t->rela_hdr->sh_size : 0, &bytes);
  auto table_there = [&](const Elf_Internal_Shdr *table) {
    return table == nullptr || vexa_bytes_are_there(abfd, table->sh_offset, table->sh_size);
  };
  if (!sum_fits || (bound.known && bytes > bound.size) ||
      (!bound.known && (!table_there(t->rel_hdr) || !table_there(t->rela_hdr)))) {
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  return true;
}

template <class C>
bool read_reloc_table(vexa *abfd, asection *section, asymbol **symbols, bool dynamic) {
  if (section->relocation != nullptr) return true;
  reloc_tables t;
  if (!locate_reloc_tables<C>(abfd, section, dynamic, &t)) return false;
  if (!t.present) return true;
  uint64_t total = t.rel_count + t.rela_count;
  arelent *relents =
      static_cast<arelent *>(vexa_pool_alloc(abfd, (size_t)(total != 0 ? total : 1) * sizeof(arelent)));
  if (relents == nullptr) return false;
  if (t.rel_hdr != nullptr && t.rel_count != 0 &&
      !read_reloc_section<C>(abfd, section, t.rel_hdr, (size_t)t.rel_count, relents, symbols, dynamic))
    return false;
  if (t.rela_hdr != nullptr && t.rela_count != 0 &&
      !read_reloc_section<C>(abfd, section, t.rela_hdr, (size_t)t.rela_count, relents + t.rel_count, symbols,
                             dynamic))
    return false;
  if (!elf_backend_of(abfd)->read_secondary_relocs(abfd, section, symbols, dynamic)) return false;
  section->relocation = relents;
  return true;
}

// Opens one table's entries and checks each as the array read does, with
// its messages; a table that is not there stays empty.
template <class C>
bool open_and_check(reloc_entries<C> &entries, const Elf_Internal_Shdr *hdr, uint64_t count) {
  if (hdr == nullptr || count == 0) return true;
  arelent scratch;
  return entries.open(hdr, (size_t)count) && entries.check_all(&scratch);
}

// Hands checked entries to `visit` from the first, quietly: their messages
// came with the checks. `prefetch`: the entries refer to symbols all over
// the table, so each is asked for a few entries before it is needed, and
// its slot before that.
template <class C, class Visit>
bool visit_entries(reloc_entries<C> &entries, vexa *abfd, asymbol **symbols, bool prefetch, Visit &&visit) {
  constexpr size_t ahead = 16;
  size_t n = entries.count();
  unsigned limit = abfd->symcount;
  if (symbols == nullptr) prefetch = false;
  auto ask_slot = [&](size_t i) {
    uint64_t index = entries.symbol_at(i);
    if (index != 0 && index <= limit) __builtin_prefetch(&symbols[index - 1]);
  };
  // A symbol record can straddle two lines of the cache.
  auto ask_symbol = [&](size_t i) {
    uint64_t index = entries.symbol_at(i);
    if (index == 0 || index > limit) return;
    const char *record = reinterpret_cast<const char *>(symbols[index - 1]);
    __builtin_prefetch(record);
    __builtin_prefetch(record + sizeof(asymbol) - 1);
  };
  // The first entries are asked for before the walk, which asks for the
  // later ones as it goes: most tables of an object of many sections are
  // short.
  if (prefetch) {
    for (size_t i = 0; i < n && i < 2 * ahead; ++i) ask_slot(i);
    for (size_t i = 0; i < n && i < ahead; ++i) ask_symbol(i);
  }
  arelent relent;
  entries.rewind();
  for (size_t i = 0; i < n; ++i) {
    if (prefetch && i + 2 * ahead < n) ask_slot(i + 2 * ahead);
    if (prefetch && i + ahead < n) ask_symbol(i + ahead);
    if (!entries.next(&relent, false) || !visit(&relent)) return false;
  }
  return true;
}

template <class C>
bool visit_entries(reloc_entries<C> &entries, vexa *abfd, asymbol **symbols, bool prefetch,
                   vexa_reloc_visitor visit, void *context) {
  return visit_entries(entries, abfd, symbols, prefetch, [&](arelent *relent) { return visit(context, relent); });
}

// The relocations of a relocatable object's section, each decoded into one
// record straight from the file and handed to `visit`. Every entry is
// checked first as the array read does, with its messages, so that nothing
// is visited unless the array read would have succeeded.
template <class C>
int walk_reloc_table(vexa *abfd, asection *section, asymbol **symbols, vexa_reloc_visitor visit,
                     void *context) {
  elf_section_extra *extra = elf_section_extra_of(section);
  // Records already read, and secondary tables read alongside, stay with
  // the array.
  if (section->relocation != nullptr || extra == nullptr || vexa_elf_has_secondary_relocs(extra) ||
      (abfd->flags & (EXEC_P | DYNAMIC)) != 0)
    return 0;
  reloc_tables t;
  if (!locate_reloc_tables<C>(abfd, section, false, &t)) return -1;
  reloc_entries<C> rel(abfd, section, symbols, false), rela(abfd, section, symbols, false);
  if (!open_and_check(rel, t.rel_hdr, t.rel_count) || !open_and_check(rela, t.rela_hdr, t.rela_count)) return -1;
  // Debugging sections refer mostly to section symbols; the entries of
  // others name symbols all over the table, each asked for ahead.
  bool prefetch = (section->flags & VEXA_SEC_DEBUGGING) == 0;
  if (!visit_entries(rel, abfd, symbols, prefetch, visit, context) ||
      !visit_entries(rela, abfd, symbols, prefetch, visit, context))
    return -1;
  return 1;
}

// Whether entries of a howto are applied by apply_entries itself: those
// whose result outside a relocatable link is the generic engine's field
// arithmetic alone (the default special function only moves the addend of
// a reference between debugging sections).
bool plain_field(const reloc_howto_type *h) {
  return h != nullptr && (h->size == 1 || h->size == 2 || h->size == 4 || h->size == 8) &&
         h->special_function == vexa_elf_howto_default_special && !h->pc_relative && !h->partial_inplace &&
         !h->negate && h->rightshift == 0 && h->bitpos == 0 && h->complain_on_overflow == complain_overflow_dont;
}

template <unsigned width>
[[gnu::always_inline]] inline uint64_t load_field(const vexa_byte *p, bool swap) {
  if constexpr (width == 1)
    return *p;
  else
    return byte_reader::decode_field<width>(p, swap);
}

template <unsigned width>
[[gnu::always_inline]] inline void store_field(vexa_byte *p, uint64_t value, bool swap) {
  if constexpr (width == 1)
    *p = (vexa_byte)value;
  else
    byte_encode_field<width>(p, value, swap);
}

// How apply_entries applies the entries of a type: 0 not yet asked.
enum : uint8_t { by_field = 1, by_adding, by_taking_away, by_special, by_visit };

template <unsigned width>
[[gnu::always_inline]] inline void update_field(vexa_byte *p, unsigned how, uint64_t src_mask, uint64_t dst_mask,
                                                uint64_t value, bool swap) {
  uint64_t x = load_field<width>(p, swap);
  if (how == by_adding)
    x += value;
  else if (how == by_taking_away)
    x -= value;
  else
    x = (x & ~dst_mask) | (((x & src_mask) + value) & dst_mask);
  store_field<width>(p, x, swap);
}

[[gnu::always_inline]] inline void update_field_of_size(vexa_byte *at, unsigned size, unsigned how,
                                                        const reloc_howto_type *howto, uint64_t value, bool swap) {
  switch (size) {
    case 1: update_field<1>(at, how, howto->src_mask, howto->dst_mask, value, swap); break;
    case 2: update_field<2>(at, how, howto->src_mask, howto->dst_mask, value, swap); break;
    case 4: update_field<4>(at, how, howto->src_mask, howto->dst_mask, value, swap); break;
    default: update_field<8>(at, how, howto->src_mask, howto->dst_mask, value, swap); break;
  }
}

// The addend of the RELA entry at `p`.
template <class C>
[[gnu::always_inline]] inline uint64_t entry_addend(const vexa_byte *p, bool swap) {
  constexpr unsigned word = C::word_bytes;
  if constexpr (word == 8)
    return byte_reader::decode_field<8>(p + 2 * word, swap);
  else
    return (uint64_t)(int64_t)(int32_t)(uint32_t)byte_reader::decode_field<4>(p + 2 * word, swap);
}

unsigned way_of(const reloc_howto_type *h) {
  if (h == nullptr) return by_visit;
  if (plain_field(h)) return by_field;
  // The add/sub special function reads and writes the field by its bit size.
  if (_vexa_plain_add_sub != nullptr && h->bitsize == 8u * h->size &&
      (h->size == 1 || h->size == 2 || h->size == 4 || h->size == 8)) {
    int way = _vexa_plain_add_sub(h);
    if (way != 0) return way > 0 ? by_adding : by_taking_away;
  }
  return by_special;
}

// One table's entries applied to `data` in order. Against a symbol of a
// section kept in place, an entry of a plain type is applied here and one
// of another type through its special function and `finish`; any other
// goes to `visit` as one record, where the checks and reports are.
// `swap` and `data_swap` are constants of each instance: the byte order
// is not asked again for every field.
template <class C, bool swap, bool data_swap>
bool apply_entries(reloc_entries<C> &entries, vexa *abfd, asection *section, asymbol **symbols, vexa_byte *data,
                   vexa_reloc_visitor visit, vexa_reloc_finisher finish, void *context) {
  const size_t n = entries.count();
  const uint64_t entsize = entries.entry_size();
  const vexa_byte *p = entries.entries();
  const bool rela = entries.is_rela();
  const uint64_t limit = abfd->symcount;
  const vexa_size_type read_limit = _vexa_section_read_limit(abfd, section);
  const bool debugging = (section->flags & VEXA_SEC_DEBUGGING) != 0;
  constexpr unsigned word = C::word_bytes;
  uint8_t kind[256];
  std::fill(std::begin(kind), std::end(kind), 0);
  arelent relent;
  // The entries name the symbols of a few sections over and over (a
  // debugging section's labels of code, say): the checks and the base of the
  // section met last hold until a call out might move a section.
  const asection *known_home = nullptr;
  uint64_t known_base = 0;
  bool known_debugging_out = false;
  uint64_t known_out_vma = 0;
  for (size_t i = 0; i < n; ++i, p += entsize) {
    uint64_t info = byte_reader::decode_field<word>(p + word, swap);
    uint64_t type = C::bits == 64 ? vexa_elf64_r_type(info) : vexa_elf32_r_type(info);
    uint64_t index = C::r_sym(info);
    unsigned how = by_visit;
    if (type < std::size(kind)) {
      if (kind[type] == 0) kind[type] = (uint8_t)way_of(entries.howto_of_type(type));
      how = kind[type];
    }
    asymbol *symbol = how != by_visit && index != 0 && index <= limit ? symbols[index - 1] : nullptr;
    const asection *home = symbol != nullptr ? symbol->section : nullptr;
    if (home != known_home || home == nullptr) {
      // Undefined, common and absolute symbols, and sections the link
      // dropped, take the engine's path.
      if (home == nullptr || home->output_section == vexa_abs_section_ptr || vexa_is_und_section(home) ||
          vexa_is_com_section(home) || vexa_is_abs_section(home)) {
        known_home = nullptr;
        if (!entries.decode(i, &relent) || !visit(context, &relent)) return false;
        continue;
      }
      const asection *out = home->output_section;
      known_home = home;
      known_base = home->output_offset + (out != nullptr ? out->vma : 0);
      known_debugging_out = out != nullptr && (home->flags & VEXA_SEC_DEBUGGING) != 0;
      known_out_vma = out != nullptr ? out->vma : 0;
    }
    const reloc_howto_type *howto = entries.howto_of_type(type);
    uint64_t offset = byte_reader::decode_field<word>(p, swap);
    uint64_t addend = rela ? entry_addend<C>(p, swap) : 0;
    if (how == by_special) {
      // As the engine applies it: the special function, then the rest. The
      // record is the one next() makes of an entry of a type met before.
      relent.address = offset;
      relent.symbol = &symbols[index - 1];
      relent.addend = addend;
      relent.howto = howto;
      const char *error_message = nullptr;
      vexa_reloc_status_type status = vexa_reloc_status_continue;
      known_home = nullptr;
      if (howto->special_function != nullptr)
        status = howto->special_function(abfd, &relent, symbol, data, section, nullptr, &error_message);
      if (status != vexa_reloc_status_ok && !finish(context, &relent, howto, status, error_message)) return false;
      continue;
    }
    unsigned size = howto->size;
    if (offset > read_limit || read_limit - offset < size) {
      known_home = nullptr;
      if (!entries.decode(i, &relent) || !visit(context, &relent)) return false;
      continue;
    }
    // A reference between debugging sections is to the offset within the
    // output section, as the default special function makes it.
    if (how == by_field && debugging && known_debugging_out) addend -= known_out_vma;
    uint64_t value = symbol->value + known_base + addend;
    update_field_of_size(data + offset, size, how, howto, value, data_swap);
  }
  return true;
}

// The relocations of a relocatable object's section that is not loaded,
// applied for a final result: checked first as the array read checks
// them, with its messages, then applied from the file.
template <class C>
int apply_reloc_table(vexa *abfd, asection *section, asymbol **symbols, vexa_byte *data, vexa_reloc_visitor visit,
                      vexa_reloc_finisher finish, void *context) {
  elf_section_extra *extra = elf_section_extra_of(section);
  if (section->relocation != nullptr || extra == nullptr || vexa_elf_has_secondary_relocs(extra) ||
      (abfd->flags & (EXEC_P | DYNAMIC)) != 0 || (section->flags & VEXA_SEC_ALLOC) != 0 || symbols == nullptr ||
      abfd->target == nullptr || vexa_octets_in_target_byte(abfd, section) > 1 ||
      vexa_octets_in_target_byte(abfd, nullptr) > 1)
    return 0;
  reloc_tables t;
  if (!locate_reloc_tables<C>(abfd, section, false, &t)) return -1;
  reloc_entries<C> rel(abfd, section, symbols, false), rela(abfd, section, symbols, false);
  if (!open_and_check(rel, t.rel_hdr, t.rel_count) || !open_and_check(rela, t.rela_hdr, t.rela_count)) return -1;
  const bool data_swap = byte_reader::swaps(abfd->target->byteorder);
  auto apply = [&](reloc_entries<C> &entries) {
    auto *by_order = entries.swaps() ? (data_swap ? apply_entries<C, true, true> : apply_entries<C, true, false>)
                                     : (data_swap ? apply_entries<C, false, true> : apply_entries<C, false, false>);
    return by_order(entries, abfd, section, symbols, data, visit, finish, context);
  };
  if ((t.rel_count != 0 && !apply(rel)) || (t.rela_count != 0 && !apply(rela))) return -1;
  return 1;
}

// Opens a section's REL and RELA tables and sees every entry's symbol index
// inside a table of `symbols` records (and not 0 where `named`) before any
// type is decoded, so that a table the records would report on is left to
// them: false, with nothing reported, otherwise.
template <class C>
bool open_tables_quietly(reloc_entries<C> &rel, reloc_entries<C> &rela, const reloc_tables &t, uint64_t symbols,
                         bool named) {
  auto open = [&](reloc_entries<C> &entries, const Elf_Internal_Shdr *hdr, uint64_t count) {
    if (hdr == nullptr || count == 0) return true;
    if (!entries.open(hdr, (size_t)count)) {
      vexa_clear_error();
      return false;
    }
    for (size_t i = 0, n = entries.count(); i < n; ++i) {
      uint64_t index = entries.symbol_at(i);
      if (index >= symbols || (named && index == 0)) return false;
    }
    return true;
  };
  return open(rel, t.rel_hdr, t.rel_count) && open(rela, t.rela_hdr, t.rela_count);
}

// The static symbol table's records as the file holds them, with their
// count; false, with nothing reported, when they cannot be mapped.
template <class C>
bool map_symbol_records(vexa *abfd, temporary_bytes *raw, uint64_t *count) {
  const Elf_Internal_Shdr *symtab = &elf_data_of(abfd)->symtab_hdr;
  *count = symtab->sh_size / C::sym_bytes;
  if (*count < 2 || symtab->sh_entsize != C::sym_bytes || *count - 1 > UINT32_MAX ||
      !read_temporary(abfd, symtab->sh_offset, *count * C::sym_bytes, raw)) {
    vexa_clear_error();
    return false;
  }
  return true;
}

// A debugging section's relocations applied to `data` from the file's
// relocation and symbol tables, as relocating it by the symbol table's
// records would apply them (vexa_simple_relocated_contents). Only where each
// entry is one apply_entries applies itself, against a symbol of one of the
// file's sections: otherwise 0, with nothing reported and `data` perhaps
// written in part, which the records' relocation reads again.
template <class C, bool swap, bool data_swap>
int apply_in_place(vexa *abfd, asection *section, vexa_byte *data) {
  elf_file_data *file = elf_data_of(abfd);
  elf_section_extra *extra = elf_section_extra_of(section);
  if ((abfd->flags & (HAS_RELOC | EXEC_P | DYNAMIC | VEXA_PLUGIN_DUMMY)) != HAS_RELOC ||
      (section->flags & (VEXA_SEC_RELOC | VEXA_SEC_ALLOC)) != VEXA_SEC_RELOC || section->relocation != nullptr ||
      extra == nullptr || vexa_elf_has_secondary_relocs(extra) || abfd->format != vexa_format_object ||
      abfd->target->relocated_section_contents != _vexa_generic_relocated_section_contents ||
      _vexa_elf_services == nullptr || _vexa_elf_services->apply_section_relocs == nullptr ||
      section->compress_status != VEXA_COMPRESS_NONE || vexa_octets_in_target_byte(abfd, section) > 1 ||
      vexa_octets_in_target_byte(abfd, nullptr) > 1 || file->symtab_shndx_list != nullptr ||
      vexa_reloc_bound(abfd, section) <= 0) {
    vexa_clear_error();
    return 0;
  }
  reloc_tables t;
  if (!locate_reloc_tables<C>(abfd, section, false, &t) || !t.present) {
    vexa_clear_error();
    return 0;
  }
  temporary_bytes raw{};
  uint64_t symbols = 0;
  if (!map_symbol_records<C>(abfd, &raw, &symbols)) return 0;
  constexpr size_t value_at = C::bits == 64 ? 8 : 4;
  constexpr size_t shndx_at = C::bits == 64 ? 6 : 14;
  // The relocation resolves against the object's own layout: a debugging
  // section, or one the link has not placed, stands for itself at offset 0.
  auto stands_for_itself = [](const asection *s) {
    return (s->flags & VEXA_SEC_DEBUGGING) != 0 || s->output_section == nullptr;
  };
  reloc_entries<C> rel(abfd, section, nullptr, false), rela(abfd, section, nullptr, false);
  int result = 1;
  arelent scratch;
  const vexa_size_type read_limit = _vexa_section_read_limit(abfd, section);
  const bool debugging = (section->flags & VEXA_SEC_DEBUGGING) != 0;
  // The entries applied in order, with the way of each type and the base of
  // the section met last kept. One the walk cannot apply ends it: the
  // records' relocation reads the section's bytes again before it applies
  // them all.
  auto walk = [&](reloc_entries<C> &entries, const Elf_Internal_Shdr *hdr, uint64_t count) {
    if (hdr == nullptr || count == 0 || result != 1) return;
    constexpr unsigned word = C::word_bytes;
    uint8_t kind[256];
    const reloc_howto_type *howtos[256];
    std::fill(std::begin(kind), std::end(kind), 0);
    // The section index met last and what its section gives.
    uint64_t known_shndx = UINT64_MAX;
    uint64_t known_base = 0, known_out_vma = 0;
    bool known_debugging_home = false;
    const vexa_byte *p = entries.entries();
    const uint64_t entsize = entries.entry_size();
    const bool is_rela = entries.is_rela();
    for (size_t i = 0, n = entries.count(); i < n; ++i, p += entsize) {
      uint64_t info = byte_reader::decode_field<word>(p + word, swap);
      uint64_t type = C::bits == 64 ? vexa_elf64_r_type(info) : vexa_elf32_r_type(info);
      if (type >= std::size(kind)) {
        result = 0;
        return;
      }
      if (kind[type] == 0) {
        // The back end decodes each type at its first entry, as the
        // records' read has it decode them.
        if (entries.howto_of_type(type) == nullptr && !entries.decode(i, &scratch)) {
          result = -1;
          return;
        }
        howtos[type] = entries.howto_of_type(type);
        kind[type] = (uint8_t)way_of(howtos[type]);
      }
      const reloc_howto_type *howto = howtos[type];
      unsigned how = kind[type];
      uint64_t offset = byte_reader::decode_field<word>(p, swap);
      if ((how != by_field && how != by_adding && how != by_taking_away) || offset > read_limit ||
          read_limit - offset < howto->size) {
        result = 0;
        return;
      }
      const vexa_byte *sym = raw.data + C::r_sym(info) * C::sym_bytes;
      uint64_t shndx = byte_reader::decode_field<2>(sym + shndx_at, swap);
      if (shndx != known_shndx) {
        asection *home = shndx != SHN_UNDEF && shndx < SHN_LORESERVE_EXTERNAL && shndx < file->section_count
                             ? file->section_headers[shndx]->vexa_section
                             : nullptr;
        if (home == nullptr || (!stands_for_itself(home) && home->output_section == vexa_abs_section_ptr)) {
          result = 0;
          return;
        }
        bool itself = stands_for_itself(home);
        const asection *out = itself ? home : home->output_section;
        known_shndx = shndx;
        known_base = (itself ? 0 : home->output_offset) + out->vma;
        known_out_vma = out->vma;
        known_debugging_home = (home->flags & VEXA_SEC_DEBUGGING) != 0;
      }
      uint64_t addend = is_rela ? entry_addend<C>(p, swap) : 0;
      if (how == by_field && debugging && known_debugging_home) addend -= known_out_vma;
      uint64_t value = byte_reader::decode_field<word>(sym + value_at, swap) + known_base + addend;
      update_field_of_size(data + offset, howto->size, how, howto, value, data_swap);
    }
  };
  if (!open_tables_quietly(rel, rela, t, symbols, true)) result = 0;
  walk(rel, t.rel_hdr, t.rel_count);
  walk(rela, t.rela_hdr, t.rela_count);
  release_temporary(&raw);
  return result;
}

// A string table's bytes when every offset below its size names a string
// ending inside it; null when a name would need the checked lookup.
const char *sound_names(vexa *abfd, unsigned index, uint64_t *size) {
  elf_file_data *data = elf_data_of(abfd);
  if (index == SHN_UNDEF || index >= data->section_count) return nullptr;
  const Elf_Internal_Shdr *hdr = data->section_headers[index];
  if (hdr->sh_type != SHT_STRTAB && hdr->sh_type < SHT_LOOS) return nullptr;
  if (hdr->contents == nullptr && vexa_elf_read_string_section(abfd, index) == nullptr) {
    vexa_clear_error();
    return nullptr;
  }
  if (hdr->contents == nullptr || hdr->sh_size == 0 || hdr->contents[hdr->sh_size - 1] != 0) return nullptr;
  *size = hdr->sh_size;
  return reinterpret_cast<const char *>(hdr->contents);
}

// The first relocation of `section` whose symbol is named `name`, found
// from the file's relocation and symbol tables without a record of either.
// Only where that search sees what the records would (every symbol index in
// the table, names read without a message, every type one the back end
// knows): 1 found, 0 none, -1 when the records must be read instead.
template <class C>
int find_reloc_naming(vexa *abfd, const char *name, asection **found, vexa_vma *address) {
  elf_file_data *data = elf_data_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  if ((abfd->flags & (EXEC_P | DYNAMIC | VEXA_PLUGIN_DUMMY)) != 0 || data->symtab_shndx_list != nullptr ||
      backend->on_read_symbol != nullptr || backend->on_read_symbol_table != nullptr)
    return -1;
  const Elf_Internal_Shdr *symtab = &data->symtab_hdr;
  uint64_t name_bytes = 0, section_name_bytes = 0;
  const char *names = sound_names(abfd, symtab->sh_link, &name_bytes);
  const char *section_names = sound_names(abfd, data->ehdr.e_shstrndx, &section_name_bytes);
  if (names == nullptr) return -1;
  temporary_bytes raw{};
  uint64_t symbols = 0;
  if (!map_symbol_records<C>(abfd, &raw, &symbols)) return -1;
  // The records would say what they say of the whole table first.
  if (vexa_elf_symtab_bound(abfd) < 0 || !vexa_elf_symbols_read_quietly(abfd, raw.data, (size_t)symbols)) {
    release_temporary(&raw);
    vexa_clear_error();
    return -1;
  }
  const bool swap = byte_reader::swaps(abfd->target->header_byteorder);
  constexpr size_t info_at = C::bits == 64 ? 4 : 12;
  constexpr size_t shndx_at = C::bits == 64 ? 6 : 14;
  // The canonical name of symbol `index`, or null when only its record tells.
  auto name_of = [&](uint64_t index) -> const char * {
    if (index == 0) return vexa_abs_section_ptr->symbol->name;
    const vexa_byte *sym = raw.data + index * C::sym_bytes;
    uint64_t offset = byte_reader::decode_field<4>(sym, swap);
    unsigned type = elf_st_type(sym[info_at]);
    if (offset != 0) return offset < name_bytes ? names + offset : nullptr;
    if (type != STT_SECTION) return "";
    uint64_t shndx = byte_reader::decode_field<2>(sym + shndx_at, swap);
    if (shndx == SHN_XINDEX_EXTERNAL) return nullptr;
    if (shndx >= data->section_count) return "";
    uint64_t at = data->section_headers[shndx]->sh_name;
    if (section_names == nullptr || at >= section_name_bytes) return nullptr;
    return section_names + at;
  };
  // The first entry of a table naming `name`: its index, or -1 for none,
  // -2 when the records must tell.
  auto search = [&](reloc_entries<C> &entries, const Elf_Internal_Shdr *hdr, uint64_t count) -> long {
    if (hdr == nullptr || count == 0) return -1;
    for (size_t i = 0, n = entries.count(); i < n; ++i) {
      const char *text = name_of(entries.symbol_at(i));
      if (text == nullptr) return -2;
      if (strcmp(text, name) == 0) return (long)i;
    }
    return -1;
  };
  // Section by section as the records are read, each section's two tables
  // checked as their read checks them before either is searched.
  int result = 0;
  arelent scratch;
  for (asection *section = abfd->sections; section != nullptr && result == 0; section = section->next) {
    long bound = vexa_reloc_bound(abfd, section);
    if (bound == 0) continue;
    elf_section_extra *extra = elf_section_extra_of(section);
    reloc_tables t;
    if (bound < 0 || section->relocation != nullptr || extra == nullptr || vexa_elf_has_secondary_relocs(extra) ||
        !locate_reloc_tables<C>(abfd, section, false, &t)) {
      result = -1;
      break;
    }
    if (!t.present) continue;
    reloc_entries<C> rel(abfd, section, nullptr, false), rela(abfd, section, nullptr, false);
    if (!open_tables_quietly(rel, rela, t, symbols, false)) {
      result = -1;
      break;
    }
    if ((t.rel_hdr != nullptr && t.rel_count != 0 && !rel.check_all(&scratch)) ||
        (t.rela_hdr != nullptr && t.rela_count != 0 && !rela.check_all(&scratch))) {
      result = -2;
      break;
    }
    reloc_entries<C> *in = &rel;
    long at = search(rel, t.rel_hdr, t.rel_count);
    if (at == -1) {
      in = &rela;
      at = search(rela, t.rela_hdr, t.rela_count);
    }
    if (at == -2 || (at >= 0 && !in->decode((size_t)at, &scratch))) {
      result = -1;
    } else if (at >= 0) {
      *found = section;
      *address = scratch.address;
      result = 1;
    }
  }
  release_temporary(&raw);
  if (result == -1) vexa_clear_error();
  return result;
}

template <class C>
int copy_relocs_when_written(vexa *output, asection *output_section, vexa *input, asection *section,
                             asymbol **symbols) {
  elf_section_extra *extra = elf_section_extra_of(section);
  elf_section_extra *out_extra = elf_section_extra_of(output_section);
  if (section->relocation != nullptr || extra == nullptr || out_extra == nullptr || vexa_elf_has_secondary_relocs(extra) ||
      (input->flags & (EXEC_P | DYNAMIC)) != 0 || (output->flags & (EXEC_P | DYNAMIC)) != 0)
    return 0;
  reloc_tables t;
  if (!locate_reloc_tables<C>(input, section, false, &t)) {
    vexa_clear_error();
    return 0;
  }
  if (!t.present) return 0;
  // Checked now, with the messages of reading them; read again when written.
  reloc_entries<C> rel(input, section, symbols, false), rela(input, section, symbols, false);
  if (!open_and_check(rel, t.rel_hdr, t.rel_count) || !open_and_check(rela, t.rela_hdr, t.rela_count)) return -1;
  elf_section_rare_data *rare = vexa_elf_section_rare(output_section);
  if (rare == nullptr) {
    vexa_clear_error();
    return 0;
  }
  rare->relocs_from.abfd = input;
  rare->relocs_from.section = section;
  rare->relocs_from.symbols = symbols;
  elf_output_block *out = elf_output_of(output);
  if (out->copied_reloc_numbers == nullptr) {
    out->copied_reloc_symbols = symbols;
    out->copied_reloc_input = input;
  }
  output_section->orelocation = nullptr;
  output_section->reloc_count = (unsigned)(t.rel_count + t.rela_count);
  output_section->flags |= VEXA_SEC_RELOC;
  return 1;
}

// The relocations given to an output section, quietly: they were checked
// when they were given.
template <class C>
bool visit_copied_relocs(vexa *abfd, asection *section, asymbol **symbols, vexa_reloc_visitor visit,
                         void *context) {
  reloc_tables t;
  if (!locate_reloc_tables<C>(abfd, section, false, &t)) return false;
  auto walk = [&](const Elf_Internal_Shdr *hdr, uint64_t count) {
    if (hdr == nullptr || count == 0) return true;
    reloc_entries<C> entries(abfd, section, symbols, false);
    return entries.open(hdr, (size_t)count) && visit_entries(entries, abfd, symbols, true, visit, context);
  };
  return walk(t.rel_hdr, t.rel_count) && walk(t.rela_hdr, t.rela_count);
}

// The output number of each of the input's symbols, made once for all the
// output's copied tables from the numbers the symbol table's writer gave:
// each entry then finds its number by its symbol's index, not through the
// symbol's record, which lies anywhere in memory. Null when there is no
// room (the entries then ask the records).
const uint32_t *copied_symbol_numbers(vexa *output, vexa *input, asymbol **symbols) {
  elf_output_block *out = elf_output_of(output);
  if (out->copied_reloc_symbols == symbols && out->copied_reloc_numbers != nullptr) return out->copied_reloc_numbers;
  size_t count = input->symcount;
  auto *numbers = static_cast<uint32_t *>(vexa_pool_alloc(output, (count != 0 ? count : 1) * sizeof(uint32_t)));
  if (numbers == nullptr) {
    vexa_clear_error();
    return nullptr;
  }
  constexpr size_t ahead = 8;
  for (size_t i = 0; i < count; ++i) {
    if (i + ahead < count) __builtin_prefetch(symbols[i + ahead]);
    numbers[i] = elf_copied_reloc_number(output, symbols[i]);
  }
  out->copied_reloc_symbols = symbols;
  out->copied_reloc_numbers = numbers;
  return numbers;
}

}  // namespace

// The entries go from the input's table to the writer without a call each.
template <class C, bool big>
bool vexa_elf_detail::write_copied_relocs(vexa *abfd, asection *section, bool rela, vexa_byte *buffer) {
  const elf_section_rare_data *rare = elf_section_extra_of(section)->rare;
  vexa *input = rare->relocs_from.abfd;
  asection *from = rare->relocs_from.section;
  asymbol **symbols = rare->relocs_from.symbols;
  // The copy was allowed for the same target only, and so the same class.
  if (elf_class_ops_of(input)->elf_class != elf_class_ops_of(abfd)->elf_class) return false;
  reloc_tables t;
  if (!locate_reloc_tables<C>(input, from, false, &t)) return false;
  reloc_writer<C, big> writer(abfd, section, rela, buffer);
  unsigned left = section->reloc_count;
  auto put = [&](arelent *relocation) {
    if (left == 0) return false;
    --left;
    return writer.put(relocation);
  };
  const uint32_t *numbers = symbols != nullptr ? copied_symbol_numbers(abfd, input, symbols) : nullptr;
  size_t symbol_count = input->symcount;
  auto walk = [&](const Elf_Internal_Shdr *hdr, uint64_t count) {
    if (hdr == nullptr || count == 0) return true;
    reloc_entries<C> entries(input, from, symbols, false);
    if (!entries.open(hdr, (size_t)count)) return false;
    if (numbers == nullptr) return visit_entries(entries, input, symbols, true, put);
    // An entry's slot is symbols[index - 1], or the absolute section's
    // symbol for an index of 0 or out of range (that one asks its record).
    constexpr unsigned word = C::word_bytes;
    size_t n = entries.count();
    arelent relent;
    const vexa_byte *base = entries.entries();
    const uint64_t entsize = entries.entry_size();
    const bool swap = entries.swaps();
    // Output address of an entry: its offset, less what next() takes, plus
    // what the writer adds.
    const vexa_vma address_add = writer.address_offset() - entries.vma_adjust();
    const bool out_rela = writer.rela();
    const unsigned out_bytes = writer.entry_bytes();
    const bool in_rela = entries.is_rela();
    const reloc_howto_type *const *howtos = entries.howto_cache();
    constexpr size_t howto_slots = reloc_entries<C>::howto_slots;
    // A run of entries of types already decoded whose symbols have their
    // numbers goes from their words to the output's buffer, with the fields
    // next() would give them, up to `room` of them and `left_here`; the
    // count stored. Everything it reads is in locals: each byte stored may
    // alias the records'.
    auto store_run = [&]<bool swapped>(size_t from_entry, size_t room, vexa_byte *out, size_t left_here) {
      size_t stored = 0;
      for (; stored < room; ++stored) {
        size_t at = from_entry + stored;
        const vexa_byte *p = base + at * entsize;
        uint64_t info = byte_reader::decode_field<word>(p + word, swapped);
        uint64_t index = C::r_sym(info);
        uint64_t type = C::bits == 64 ? vexa_elf64_r_type(info) : vexa_elf32_r_type(info);
        const reloc_howto_type *howto = howtos != nullptr && type < howto_slots ? howtos[type] : nullptr;
        uint32_t known = index != 0 && index <= symbol_count ? numbers[index - 1] : copied_reloc_ask;
        if (howto == nullptr || known == copied_reloc_ask || stored == left_here) break;
        uint64_t offset;
        int64_t addend;
        reloc_entries<C>::read_fields(p, swapped, in_rela, &offset, &addend);
        reloc_writer<C, big>::store(out + stored * out_bytes, out_rela, offset + address_add,
                                    C::r_info(known, howto->type), (vexa_vma)addend);
      }
      return stored;
    };
    for (size_t i = 0; i < n; ++i) {
      size_t room = std::min(writer.room(), n - i);
      size_t stored = swap ? store_run.template operator()<true>(i, room, writer.next_entry(), left)
                           : store_run.template operator()<false>(i, room, writer.next_entry(), left);
      left -= (unsigned)stored;
      if (!writer.advance(stored)) return false;
      i += stored;
      if (stored == room) {
        --i;  // the next run starts at i
        continue;
      }
      if (!entries.decode(i, &relent)) return false;
      auto at = (uintptr_t)relent.symbol - (uintptr_t)symbols;
      uint32_t number = at / sizeof(asymbol *) < symbol_count ? numbers[at / sizeof(asymbol *)] : copied_reloc_ask;
      if (left == 0) return false;
      if (number != copied_reloc_ask) {
        --left;
        if (!writer.put_numbered(&relent, number)) return false;
      } else if (!put(&relent)) {
        return false;
      }
    }
    return true;
  };
  return walk(t.rel_hdr, t.rel_count) && walk(t.rela_hdr, t.rela_count) && left == 0 && writer.flush();
}

template bool vexa_elf_detail::write_copied_relocs<elf64_class, false>(vexa *, asection *, bool, vexa_byte *);
template bool vexa_elf_detail::write_copied_relocs<elf64_class, true>(vexa *, asection *, bool, vexa_byte *);
template bool vexa_elf_detail::write_copied_relocs<elf32_class, false>(vexa *, asection *, bool, vexa_byte *);
template bool vexa_elf_detail::write_copied_relocs<elf32_class, true>(vexa *, asection *, bool, vexa_byte *);

int vexa_elf_copy_relocs_when_written(vexa *output, asection *output_section, vexa *input, asection *input_section,
                                      asymbol **symbols) {
  // The entries are encoded again by the output's own writer, which needs
  // the same target (and so the same class) and an ELF section record.
  if (!vexa_is_elf(input) || !vexa_is_elf(output) || input->target != output->target ||
      input->format_data == nullptr || output->format_data == nullptr || output_section == nullptr ||
      output_section->owner != output)
    return 0;
  if (elf_class_ops_of(input)->elf_class == ELFCLASS64)
    return copy_relocs_when_written<elf64_class>(output, output_section, input, input_section, symbols);
  return copy_relocs_when_written<elf32_class>(output, output_section, input, input_section, symbols);
}

bool vexa_elf_visit_copied_relocs(const asection *output_section, vexa_reloc_visitor visit, void *context) {
  const elf_section_rare_data *rare = elf_section_extra_of(output_section)->rare;
  vexa *input = rare->relocs_from.abfd;
  asection *section = rare->relocs_from.section;
  if (elf_class_ops_of(input)->elf_class == ELFCLASS64)
    return visit_copied_relocs<elf64_class>(input, section, rare->relocs_from.symbols, visit, context);
  return visit_copied_relocs<elf32_class>(input, section, rare->relocs_from.symbols, visit, context);
}

bool vexa_elf64_read_reloc_table(vexa *abfd, asection *section, asymbol **symbols, bool dynamic) {
  return read_reloc_table<elf64_class>(abfd, section, symbols, dynamic);
}

bool vexa_elf32_read_reloc_table(vexa *abfd, asection *section, asymbol **symbols, bool dynamic) {
  return read_reloc_table<elf32_class>(abfd, section, symbols, dynamic);
}

int vexa_elf_apply_section_relocs(vexa *abfd, asection *section, asymbol **symbols, vexa_byte *data,
                                  vexa_reloc_visitor visit, vexa_reloc_finisher finish, void *context) {
  if (elf_class_ops_of(abfd)->elf_class == ELFCLASS64)
    return apply_reloc_table<elf64_class>(abfd, section, symbols, data, visit, finish, context);
  return apply_reloc_table<elf32_class>(abfd, section, symbols, data, visit, finish, context);
}

int vexa_elf_walk_section_relocs(vexa *abfd, asection *section, asymbol **symbols, vexa_reloc_visitor visit,
                                 void *context) {
  if (elf_class_ops_of(abfd)->elf_class == ELFCLASS64)
    return walk_reloc_table<elf64_class>(abfd, section, symbols, visit, context);
  return walk_reloc_table<elf32_class>(abfd, section, symbols, visit, context);
}

vexa_reloc_status_type vexa_elf_howto_default_special(vexa *, arelent *reloc, asymbol *symbol, void *,
                                                      asection *input_section, vexa *output, const char **) {
  if (output != nullptr) {
    if ((symbol->flags & VEXA_SYM_SECTION_SYM) == 0 &&
        (!reloc->howto->partial_inplace || reloc->addend == 0)) {
      reloc->address += input_section->output_offset;
      return vexa_reloc_status_ok;
    }
    return vexa_reloc_status_continue;
  }
  if (!reloc->howto->pc_relative && symbol->section != nullptr &&
      (symbol->section->flags & VEXA_SEC_DEBUGGING) != 0 && (input_section->flags & VEXA_SEC_DEBUGGING) != 0 &&
      symbol->section->output_section != nullptr)
    reloc->addend -= symbol->section->output_section->vma;
  return vexa_reloc_status_continue;
}

int vexa_elf_find_reloc_naming(vexa *abfd, const char *name, asection **section, vexa_vma *address) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr || abfd->format != vexa_format_object) return -1;
  return elf_class_ops_of(abfd)->elf_class == ELFCLASS64 ? find_reloc_naming<elf64_class>(abfd, name, section, address)
                                                         : find_reloc_naming<elf32_class>(abfd, name, section, address);
}

int vexa_elf_apply_debug_relocs_in_place(vexa *abfd, asection *section, vexa_byte *data) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr || abfd->target == nullptr) return 0;
  bool wide = elf_class_ops_of(abfd)->elf_class == ELFCLASS64;
  bool swap = byte_reader::swaps(abfd->target->header_byteorder);
  bool data_swap = byte_reader::swaps(abfd->target->byteorder);
  if (wide)
    return swap ? (data_swap ? apply_in_place<elf64_class, true, true>(abfd, section, data)
                             : apply_in_place<elf64_class, true, false>(abfd, section, data))
                : (data_swap ? apply_in_place<elf64_class, false, true>(abfd, section, data)
                             : apply_in_place<elf64_class, false, false>(abfd, section, data));
  return swap ? (data_swap ? apply_in_place<elf32_class, true, true>(abfd, section, data)
                           : apply_in_place<elf32_class, true, false>(abfd, section, data))
              : (data_swap ? apply_in_place<elf32_class, false, true>(abfd, section, data)
                           : apply_in_place<elf32_class, false, false>(abfd, section, data));
}

bool vexa_elf_symbol_table_reads_quietly(vexa *abfd) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr || (abfd->flags & (EXEC_P | DYNAMIC)) != 0) return false;
  elf_file_data *data = elf_data_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  if (data->symtab_shndx_list != nullptr || backend->on_read_symbol != nullptr ||
      backend->on_read_symbol_table != nullptr || vexa_elf_symtab_bound(abfd) < 0) {
    vexa_clear_error();
    return false;
  }
  temporary_bytes raw{};
  uint64_t count = 0;
  bool wide = elf_class_ops_of(abfd)->elf_class == ELFCLASS64;
  if (!(wide ? map_symbol_records<elf64_class>(abfd, &raw, &count) : map_symbol_records<elf32_class>(abfd, &raw, &count)))
    return false;
  bool quiet = vexa_elf_symbols_read_quietly(abfd, raw.data, (size_t)count);
  release_temporary(&raw);
  vexa_clear_error();
  return quiet;
}
