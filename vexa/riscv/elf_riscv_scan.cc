// The RISC-V relocation scan: what each relocation of an input section asks
// of the GOT, the PLT and the dynamic relocation sections.  Sizing turns
// the counts gathered here into offsets and section sizes.
#include <algorithm>
#include <new>
#include <unordered_map>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_constants.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"
#include "vexa/riscv/elf_riscv_relax.h"

struct riscv_local_dynrelocs {
  std::unordered_map<const asection *, elf_dyn_relocs *> by_section;
};

elf_dyn_relocs **vexa_riscv_local_dynrelocs(riscv_link_symbol_table *htab, const asection *section, bool create) {
  if (htab->local_dynrelocs == nullptr) {
    if (!create) return nullptr;
    htab->local_dynrelocs = new (std::nothrow) riscv_local_dynrelocs;
    if (htab->local_dynrelocs == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      return nullptr;
    }
  }
  auto &map = htab->local_dynrelocs->by_section;
  if (!create) {
    auto found = map.find(section);
    return found != map.end() ? &found->second : nullptr;
  }
  return &map[section];
}

void vexa_riscv_free_local_dynrelocs(riscv_link_symbol_table *htab) {
  delete htab->local_dynrelocs;
  htab->local_dynrelocs = nullptr;
}

namespace {

constexpr flagword code_or_readonly = VEXA_SEC_CODE | VEXA_SEC_READONLY;
constexpr uint32_t DF_STATIC_TLS_FLAG = 0x10;

// The types whose IFUNC target needs the IFUNC sections.
bool calls_or_addresses(unsigned type) {
  switch (type) {
    case R_RISCV_32:
    case R_RISCV_64:
    case R_RISCV_CALL:
    case R_RISCV_CALL_PLT:
    case R_RISCV_GOT_HI20:
    case R_RISCV_PCREL_HI20:
    case R_RISCV_HI20:
      return true;
    default:
      return false;
  }
}

riscv_link_symbol_entry *riscv_entry(elf_link_hash_entry *h) { return reinterpret_cast<riscv_link_symbol_entry *>(h); }

bool is_riscv_input(const vexa *input) {
  if (vexa_kind(input) != vexa_format_object || elf_data_of(input) == nullptr) return false;
  const elf_backend_data *bed = elf_backend_of(input);
  return (bed == &elf64_riscv_backend || bed == &elf32_riscv_backend) &&
         (elf_data_of(input)->bits & ELF_FILE_TARGET_ID_MASK) == riscv_elf_target_id;
}

// One relocation's symbol as the scan sees it.
struct scanned_symbol {
  unsigned long index;
  elf_link_hash_entry *h;         // the global entry, or a local IFUNC's entry
  const Elf_Internal_Sym *local;  // a local symbol, else null
  // Asked only of a PIC output's relocations.
  bool absolute() const {
    if (local != nullptr) return local->st_shndx == SHN_ABS;
    return (h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak) &&
           vexa_is_abs_section(h->base.u.def.section);
  }
};

// The types whose case below does more than note the reference (all of
// them below 64), and of those the ones that still count something for a
// local symbol of a position-dependent output.
constexpr uint64_t type_bit(unsigned type) { return uint64_t(1) << type; }
constexpr uint64_t got_types = type_bit(R_RISCV_TLS_GD_HI20) | type_bit(R_RISCV_TLS_GOT_HI20) |
                               type_bit(R_RISCV_TLSDESC_HI20) | type_bit(R_RISCV_GOT_HI20);
constexpr uint64_t counted_types =
    got_types | type_bit(R_RISCV_TPREL_HI20) | type_bit(R_RISCV_CALL) | type_bit(R_RISCV_CALL_PLT) |
    type_bit(R_RISCV_PCREL_HI20) | type_bit(R_RISCV_JAL) | type_bit(R_RISCV_BRANCH) | type_bit(R_RISCV_RVC_BRANCH) |
    type_bit(R_RISCV_RVC_JUMP) | type_bit(R_RISCV_HI20) | type_bit(R_RISCV_32) | type_bit(R_RISCV_64) |
    type_bit(R_RISCV_RELATIVE) | type_bit(R_RISCV_COPY) | type_bit(R_RISCV_JUMP_SLOT);
inline bool in_set(uint64_t set, uint64_t type) { return type < 64 && ((set >> type) & 1) != 0; }

class section_scan {
 public:
  section_scan(vexa *input, vexa_link_info *info, asection *section, riscv_link_symbol_table *htab)
      : input_(input), info_(info), section_(section), htab_(htab),
        elf64_(elf_backend_of(input) == &elf64_riscv_backend), pic_(vexa_link_pic(info)),
        shared_(info->output_type == vexa_link_output_shared),
        section_size_(section->rawsize != 0 ? section->rawsize : section->size) {
    const Elf_Internal_Shdr &symtab = elf_data_of(input)->symtab_hdr;
    symbol_count_ = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
    first_global_ = symtab.sh_info;
    entries_ = elf_data_of(input)->symbol_entries;
    // Without a PIC output, a local symbol that is no IFUNC needs neither
    // a PLT entry nor a dynamic relocation.
    local_work_ = pic_ ? counted_types : got_types;
  }

  bool scan(const Elf_Internal_Rela *relocs, uint64_t count) {
    return elf64_ ? scan_records<true>(relocs, count) : scan_records<false>(relocs, count);
  }

 private:
  template <bool elf64>
  bool scan_records(const Elf_Internal_Rela *relocs, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t r_info = relocs[i].r_info;
      uint64_t type = elf64 ? vexa_elf64_r_type(r_info) : vexa_elf32_r_type(r_info);
      unsigned long index = (unsigned long)(elf64 ? vexa_elf64_r_sym(r_info) : vexa_elf32_r_sym(r_info));
      if (!sound_record(relocs[i], type)) return refuse_record(relocs[i], type, index);
      if (quiet(type, index)) continue;
      if (!(in_set(counted_types, type) ? scan_one(unsigned(type), index) : note_reference(index))) return false;
    }
    return true;
  }
  bool scan_one(unsigned type, unsigned long index);
  // Whether a file may hold the record: a type that names a relocation,
  // and a field (an alignment's padding) inside the section.  What fails
  // here would stop the relaxation or the section relocation of a link
  // whose counts are already made.
  bool sound_record(const Elf_Internal_Rela &rela, uint64_t type) const {
    if (type >= riscv_file_reloc_type_count) return false;
    const reloc_howto_type *howto = riscv_howto_for_type(input_, unsigned(type));
    if (howto->name == nullptr) return false;
    uint64_t width = type == R_RISCV_ALIGN ? uint64_t(rela.r_addend) : howto->size;
    return rela.r_offset <= section_size_ && width <= section_size_ - rela.r_offset;
  }
  [[gnu::cold]] bool refuse_record(const Elf_Internal_Rela &rela, uint64_t type, unsigned long index);
  // Whether the relocation needs no more than a sound symbol and, against
  // a global, the reference mark, which is then made: most need no more.
  // Anything else, including what is wrong, takes the full way.
  bool quiet(uint64_t type, unsigned long index) {
    // A read local (the count is 0 before the table is asked for, and
    // never above the table or its first global).
    if (index < local_count_) return quiet_local(type, index);
    if (index >= symbol_count_) return false;
    if (index < first_global_) {
      if (locals_asked_) return false;
      ask_locals();
      return index < local_count_ && quiet_local(type, index);
    }
    if (in_set(counted_types, type) || entries_ == nullptr) return false;
    elf_link_hash_entry *h = elf_follow_links(entries_[index - first_global_]);
    if (h == nullptr) return false;
    h->ref_by_regular = 1;
    return true;
  }
  bool quiet_local(uint64_t type, unsigned long index) const {
    return (locals_[index].st_info & 0xf) != STT_GNU_IFUNC && !in_set(local_work_, type);
  }
  // A type that counts nothing, the symbol taken the full way.
  bool note_reference(unsigned long index) {
    scanned_symbol sym{};
    if (!find_symbol(index, &sym)) return false;
    if (sym.h != nullptr) sym.h->ref_by_regular = 1;
    return true;
  }
  // The whole local table is read once; relaxation and the final link
  // take it from the same place.
  void ask_locals() {
    if (locals_asked_) return;
    locals_asked_ = true;
    if ((elf_data_of(input_)->bits & ELF_FILE_BAD_SYMTAB) == 0)
      locals_ = vexa_riscv_input_local_symbols(input_, &local_count_);
  }
  bool find_symbol(unsigned long index, scanned_symbol *out);
  bool count_got(const scanned_symbol &sym, uint8_t kind);
  bool record_kind(const scanned_symbol &sym, uint8_t *kinds, uint8_t kind);
  bool ensure_local_got();
  bool account_dynamic_reloc(const scanned_symbol &sym, unsigned type);
  // Unknown types count nothing; the section relocation reports them. Asked
  // only where the scan reads the howto: most relocations count without it.
  const reloc_howto_type *howto_of(unsigned type) const {
    return type < riscv_reloc_type_count ? riscv_howto_for_type(input_, type) : nullptr;
  }
  bool bad_value(const char *format, const char *type_name, const char *symbol_name) {
    _vexa_emit_error_message(format, input_, type_name, symbol_name);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  bool needs_pic(unsigned type, const scanned_symbol &sym) {
    return bad_value("%pB: relocation %s against `%s' can not be used when making a shared object; recompile with -fPIC",
                     howto_name(type), symbol_name(sym, "a local symbol"));
  }
  const char *howto_name(unsigned type) const {
    const reloc_howto_type *howto = howto_of(type);
    return howto != nullptr ? howto->name : "<unknown>";
  }
  const char *symbol_name(const scanned_symbol &sym, const char *local_text) const {
    return sym.h != nullptr ? sym.h->base.root.string : local_text;
  }
  bool is_ifunc(const scanned_symbol &sym) const { return sym.h != nullptr && sym.h->type == STT_GNU_IFUNC; }

  vexa *input_;
  vexa_link_info *info_;
  asection *section_;
  riscv_link_symbol_table *htab_;
  bool elf64_, pic_, shared_;
  uint64_t section_size_;
  uint64_t symbol_count_ = 0, first_global_ = 0;
  elf_link_hash_entry **entries_ = nullptr;
  uint64_t local_work_ = 0;
  // The input's local table, asked for at the first local symbol.
  bool locals_asked_ = false;
  Elf_Internal_Sym *locals_ = nullptr;
  uint64_t local_count_ = 0;
};

bool section_scan::find_symbol(unsigned long index, scanned_symbol *out) {
  elf_file_data *elf = elf_data_of(input_);
  if (index >= symbol_count_) {
    _vexa_emit_error_message("%pB: bad symbol index: %d", input_, (int)index);
    return false;
  }
  *out = {index, nullptr, nullptr};
  if (index < first_global_) {
    ask_locals();
    Elf_Internal_Sym *isym = index < local_count_ ? &locals_[index]
                                                  : vexa_elf_symbol_from_reloc_index(&htab_->local_symbol_cache, input_, index);
    if (isym == nullptr) return false;
    out->local = isym;
    if ((isym->st_info & 0xf) == STT_GNU_IFUNC) {
      riscv_link_symbol_entry *e = vexa_riscv_local_ifunc_entry(info_, input_, index, true);
      if (e == nullptr) return false;
      elf_link_hash_entry *h = &e->elf;
      h->base.root.string =
          vexa_elf_symbol_name(input_, &elf->symtab_hdr, isym, vexa_elf_section_from_index(input_, isym->st_shndx));
      h->base.kind = vexa_linksym_defined;
      h->type = STT_GNU_IFUNC;
      h->ref_by_regular = 1;
      h->def_by_regular = 1;
      h->made_local = 1;
      out->h = h;
    }
    return true;
  }
  elf_link_hash_entry *h = entries_ != nullptr ? elf_follow_links(entries_[index - first_global_]) : nullptr;
  if (h == nullptr) {
    _vexa_emit_error_message("%pB: bad symbol index: %d", input_, (int)index);
    return false;
  }
  out->h = h;
  return true;
}

bool section_scan::refuse_record(const Elf_Internal_Rela &rela, uint64_t type, unsigned long index) {
  if (type >= riscv_file_reloc_type_count || riscv_howto_for_type(input_, unsigned(type))->name == nullptr) {
    _vexa_emit_error_message("%pB: unsupported relocation type %#x", input_, unsigned(type));
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  scanned_symbol sym{};
  if (!find_symbol(index, &sym)) return false;
  const char *name = "";
  if (sym.h != nullptr) {
    name = sym.h->base.root.string;
  } else if (sym.local != nullptr) {
    asection *holder = vexa_elf_section_from_index(input_, sym.local->st_shndx);
    name = vexa_elf_symbol_name(input_, &elf_data_of(input_)->symtab_hdr, sym.local, holder);
    if ((name == nullptr || *name == '\0') && holder != nullptr) name = holder->name;
    if (name == nullptr) name = "";
  }
  _vexa_emit_error_message("%pB(%pA): relocation \"%s+0x%lx (type %s)\" goes out of range", input_, section_, name,
                           (unsigned long)rela.r_addend, howto_name(unsigned(type)));
  vexa_set_error(vexa_err_value_invalid);
  return false;
}

bool section_scan::ensure_local_got() {
  auto *rdata = reinterpret_cast<riscv_file_data *>(elf_data_of(input_));
  if (rdata->local_got != nullptr) return true;
  // A local a relocation names has its record in the file: a table that
  // claims more (a corrupt count or size) is not allocated for.
  const Elf_Internal_Shdr &symtab = rdata->elf.symtab_hdr;
  uint64_t locals = 0;
  if (symtab.sh_entsize != 0) {
    locals = std::min<uint64_t>(symtab.sh_info, symtab.sh_size / symtab.sh_entsize);
    vexa_file_bound bound = vexa_readable_bound(input_);
    if (bound.known) {
      uint64_t held = symtab.sh_offset <= bound.size ? (bound.size - symtab.sh_offset) / symtab.sh_entsize : 0;
      locals = std::min(locals, held);
    }
  }
  // Nine bytes a local: the count or offset word, then the kind byte.
  auto *block = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(input_, locals * (sizeof(int64_t) + 1)));
  if (block == nullptr) return false;
  rdata->local_got = reinterpret_cast<int64_t *>(block);
  rdata->local_got_kinds = block + locals * sizeof(int64_t);
  rdata->local_got_count = locals;
  return true;
}

bool section_scan::record_kind(const scanned_symbol &sym, uint8_t *kinds, uint8_t kind) {
  bool had_normal = (*kinds & GOT_KIND_NORMAL) != 0, had_tls = (*kinds & ~GOT_KIND_NORMAL) != 0;
  bool is_normal = (kind & GOT_KIND_NORMAL) != 0;
  if ((had_normal && !is_normal) || (had_tls && is_normal)) {
    _vexa_emit_error_message("%pB: `%s' accessed both as normal and thread local symbol", input_,
                             symbol_name(sym, "<local>"));
    return false;
  }
  *kinds |= kind;
  return true;
}

bool section_scan::count_got(const scanned_symbol &sym, uint8_t kind) {
  if (htab_->elf.got == nullptr && !vexa_riscv_make_got_sections(htab_->elf.dyn_owner, info_)) return false;
  if (sym.h != nullptr) {
    sym.h->got.refcount += 1;
    return record_kind(sym, &riscv_entry(sym.h)->got_kinds, kind);
  }
  if (!ensure_local_got()) return false;
  auto *rdata = reinterpret_cast<riscv_file_data *>(elf_data_of(input_));
  if (sym.index >= rdata->local_got_count) {
    _vexa_emit_error_message("%pB: bad symbol index: %d", input_, (int)sym.index);
    return false;
  }
  rdata->local_got[sym.index] += 1;
  return record_kind(sym, &rdata->local_got_kinds[sym.index], kind);
}

bool section_scan::account_dynamic_reloc(const scanned_symbol &sym, unsigned type) {
  elf_link_hash_entry *h = sym.h;
  // Any such use of an indirect function may need its PLT entry, whatever
  // the relocation type.
  if (is_ifunc(sym) && !_vexa_elf_make_ifunc_sections(htab_->elf.dyn_owner, info_)) return false;
  if (h != nullptr && (!pic_ || is_ifunc(sym))) {
    riscv_entry(h)->non_got_ref = true;
    h->address_identity_needed = 1;
    if (!h->def_by_regular || (section_->flags & code_or_readonly) != 0) h->plt.refcount += 1;
  }
  const reloc_howto_type *howto = howto_of(type);
  bool pc_relative = howto != nullptr && howto->pc_relative;
  bool allocated = (section_->flags & VEXA_SEC_ALLOC) != 0;
  bool weak_or_foreign = h != nullptr && (h->base.kind == vexa_linksym_defined_weak || !h->def_by_regular);
  bool needed = (pic_ && allocated && (!pc_relative || (h != nullptr && !info_->symbolic) || weak_or_foreign)) ||
                (!pic_ && allocated && h != nullptr && weak_or_foreign) ||
                (!pic_ && is_ifunc(sym) && (section_->flags & VEXA_SEC_CODE) == 0);
  if (!needed) return true;

  vexa *dynobj = htab_->elf.dyn_owner;
  if (elf_section_extra_of(section_)->dynamic_reloc_section == nullptr &&
      vexa_elf_new_dynamic_reloc_section(section_, dynobj, 3, input_, true) == nullptr)
    return false;
  elf_dyn_relocs **head;
  if (h != nullptr) {
    head = &h->dynamic_relocs;
  } else {
    // A local symbol's records go with the section holding the symbol.
    asection *holder = vexa_elf_section_from_index(input_, sym.local->st_shndx);
    head = vexa_riscv_local_dynrelocs(htab_, holder != nullptr ? holder : section_, true);
    if (head == nullptr) return false;
  }
  elf_dyn_relocs *p = *head;
  if (p == nullptr || p->sec != section_) {
    p = static_cast<elf_dyn_relocs *>(vexa_pool_alloc(dynobj, sizeof(elf_dyn_relocs)));
    if (p == nullptr) return false;
    *p = {*head, section_, 0, 0};
    *head = p;
  }
  p->count += 1;
  if (pc_relative) p->pc_count += 1;
  return true;
}

bool section_scan::scan_one(unsigned type, unsigned long index) {
  scanned_symbol sym{};
  if (!find_symbol(index, &sym)) return false;
  elf_link_hash_entry *h = sym.h;

  if (h != nullptr) {
    if (is_ifunc(sym) && calls_or_addresses(type) && !_vexa_elf_make_ifunc_sections(htab_->elf.dyn_owner, info_))
      return false;
    h->ref_by_regular = 1;
  }

  switch (type) {
    case R_RISCV_TLS_GD_HI20:
      return count_got(sym, GOT_KIND_TLS_GD);
    case R_RISCV_TLS_GOT_HI20:
      if (shared_) info_->flags |= DF_STATIC_TLS_FLAG;
      return count_got(sym, GOT_KIND_TLS_IE);
    case R_RISCV_TLSDESC_HI20:
      return count_got(sym, GOT_KIND_TLSDESC);
    case R_RISCV_GOT_HI20:
      return count_got(sym, GOT_KIND_NORMAL);

    case R_RISCV_TPREL_HI20:
      if (shared_) return needs_pic(type, sym);
      // A mix with a GOT reference is reported, but does not stop the scan.
      if (h != nullptr) record_kind(sym, &riscv_entry(h)->got_kinds, GOT_KIND_TLS_LE);
      return true;

    case R_RISCV_CALL:
    case R_RISCV_CALL_PLT:
      if (h != nullptr) {
        h->wants_plt_entry = 1;
        h->plt.refcount += 1;
      }
      return true;

    case R_RISCV_PCREL_HI20:
      if (is_ifunc(sym)) {
        riscv_entry(h)->non_got_ref = true;
        h->address_identity_needed = 1;
        h->plt.refcount += 1;
      }
      if (pic_ && sym.absolute() && !(h != nullptr && h->base.ldscript_def))
        return bad_value("%pB: relocation %s against absolute symbol `%s' can not be used when making a shared object",
                         howto_name(type), symbol_name(sym, "a local symbol"));
      [[fallthrough]];
    case R_RISCV_JAL:
    case R_RISCV_BRANCH:
    case R_RISCV_RVC_BRANCH:
    case R_RISCV_RVC_JUMP:
      return pic_ ? true : account_dynamic_reloc(sym, type);

    case R_RISCV_HI20:
      if (pic_) return needs_pic(type, sym);
      return account_dynamic_reloc(sym, type);

    case R_RISCV_32:
      if (elf64_ && pic_ && (section_->flags & VEXA_SEC_ALLOC) != 0 && !sym.absolute())
        return bad_value(
            "%pB: relocation %s against non-absolute symbol `%s' can not be used in RV64 when making a shared object",
            howto_name(type), symbol_name(sym, "a local symbol"));
      if (elf64_ && pic_ && sym.absolute()) return true;
      return account_dynamic_reloc(sym, type);

    case R_RISCV_64:
    case R_RISCV_RELATIVE:
    case R_RISCV_COPY:
    case R_RISCV_JUMP_SLOT:
      return account_dynamic_reloc(sym, type);

    default:
      return true;
  }
}

}  // namespace

bool vexa_riscv_scan_relocs(vexa *input, vexa_link_info *info, asection *section, const Elf_Internal_Rela *relocs) {
  if (vexa_link_relocatable(info)) return true;
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  if (htab == nullptr || !vexa_is_elf(input) || !is_riscv_input(input)) return true;
  if (htab->elf.dyn_owner == nullptr) htab->elf.dyn_owner = input;
  section_scan scan(input, info, section, htab);
  // As many records as the relocation headers hold, as the reader made them.
  const elf_section_extra *x = elf_section_extra_of(section);
  uint64_t count = 0;
  for (const Elf_Internal_Shdr *hdr : {x->rel.hdr, x->rela.hdr})
    if (hdr != nullptr && hdr->sh_entsize != 0) count += hdr->sh_size / hdr->sh_entsize;
  if (scan.scan(relocs, count)) return true;
  htab->scan_failed = true;
  return false;
}
